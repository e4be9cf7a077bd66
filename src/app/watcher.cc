#include "app/watcher.h"

#include <filesystem>
#include <thread>

#include "base/path_text.h"

namespace quorvane::app {

void watch_game_folder_pass(App& app, std::optional<wow::WatchMemory>& memory) {
  const std::optional<std::string> folder = app.state->settings.game_folder();
  const std::optional<std::filesystem::path> game =
      folder ? base::path_from_text(*folder) : std::nullopt;
  const wow::WowDataFingerprint fingerprint =
      game ? wow::wow_data_fingerprint(*game) : wow::WowDataFingerprint{};

  Kick& kick = *app.kick;
  const wow::WatchOutcome out =
      wow::watch_step(memory, folder, fingerprint, app.runtime().clock().now_unix_secs(),
                      kick.last_refresh_at.load());

  if (out.wow_data_changed) app.emit("wow-data-changed", base::Value());
  // Flags before notifiers, so the woken task sees why it was woken.
  if (out.saved_data_changed) {
    if (out.refresh_due) kick.refresh_due.set();
    kick.data_changed.set();
    kick.notify_collector.notify();
    kick.notify_uploads.notify();
  }
  if (out.addons_changed) {
    app.emit("addons-changed", base::Value());
    kick.addons_changed.set();
    kick.notify_uploads.notify();
  }
}

void watch_game_folder(App& app, const std::function<bool(std::chrono::milliseconds)>& sleep) {
  std::optional<wow::WatchMemory> memory;
  do {
    watch_game_folder_pass(app, memory);
  } while (sleep(WATCH_PERIOD));
}

void start_game_folder_watcher(App& app) {
  // An ordinary thread outside the runtime: a pass blocks on file metadata only, and the thread
  // lives as long as the process, so it is never joined.
  std::thread([&app] {
    watch_game_folder(app, [](std::chrono::milliseconds period) {
      std::this_thread::sleep_for(period);
      return true;
    });
  }).detach();
}

}  // namespace quorvane::app
