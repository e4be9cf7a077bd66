#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/settings.h"
#include "base/value.h"
#include "net/http_client.h"
#include "runtime/async_mutex.h"
#include "runtime/cancel.h"
#include "runtime/notifier.h"
#include "wow/addon_db.h"

namespace quorvane::app {

// An atomic flag: producers set it, the one consumer takes it (read and clear in one exchange),
// so a flag set again while the consumer works is seen on its next pass.
class Flag {
 public:
  void set() { value_.store(true); }
  void clear() { value_.store(false); }
  bool take() { return value_.exchange(false); }
  bool get() const { return value_.load(); }

 private:
  std::atomic<bool> value_{false};
};

struct PendingQuestion {
  std::string question;
  std::optional<std::string> character;
};

// "state": settings, caches and the assistant's small in-memory records.
struct AppState {
  AppState(Settings settings, std::optional<std::filesystem::path> settings_path,
           std::filesystem::path archive_root)
      : settings(std::move(settings), std::move(settings_path)),
        archive_root(std::move(archive_root)) {}

  SettingsStore settings;
  // Root of the daily snapshots of the add-on databases.
  std::filesystem::path archive_root;
  // The parsed Zelvik databases, shared by the game-data commands and the collector.
  std::shared_ptr<wow::AddonDbCache> addon_db_cache;

  std::mutex discoveries_mutex;
  std::map<std::string, base::Value> discoveries_cache;

  std::mutex hotkey_mutex;
  std::optional<std::string> hotkey_error;

  std::mutex question_mutex;
  std::optional<PendingQuestion> pending_question;
};

// "auth": the assistant's folder, key store, client and sign-in slot.
struct AuthState {
  std::filesystem::path chatgpt_dir;
  std::filesystem::path keys_path;
  std::shared_ptr<net::HttpClient> client;
  runtime::AsyncMutex sign_in_lock;
  runtime::CancelSlot cancel_slot;
};

// "requests": in-flight assistant answers by request id.
struct AiRequests {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<runtime::Notifier>> cancels;
};

// "account": the product site account.
struct Account {
  std::filesystem::path account_path;
  std::string site_base_url;
  std::shared_ptr<net::HttpClient> client;
  runtime::AsyncMutex sign_in_lock;
  runtime::CancelSlot cancel_slot;
  std::atomic<std::uint64_t> sign_out_generation{0};
};

// "kick": where the background tasks meet. A wake is always: set the flag, then notify.
struct Kick {
  runtime::Notifier notify_uploads;
  runtime::Notifier notify_collector;
  runtime::AsyncMutex run_lock;
  std::atomic<std::uint64_t> last_refresh_at{0};
  Flag signed_in;
  Flag refresh_due;
  Flag data_changed;
  Flag retry_requested;
  Flag running;
  Flag addons_changed;
};

// "updates": the version of a staged self-update.
struct Updates {
  std::mutex mutex;
  std::optional<std::string> pending_version;
  // Held by `check_and_stage_update` across its check and download, so that two callers never
  // fetch the same package: the second waits, then finds it staged.
  runtime::AsyncMutex check_lock;
};

}  // namespace quorvane::app
