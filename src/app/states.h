#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/account_state.h"
#include "addons/addons_state.h"
#include "ai/ai_state.h"
#include "app/settings.h"
#include "base/value.h"
#include "sightings/discoveries/kill_counter_cache.h"
#include "state/kick.h"
#include "updates/update_state.h"
#include "wow/addon_db.h"

// The six shared state objects of the process. Each subsystem owns the state it works on in its
// own folder; what several share sits in src/state. This is the aggregate that start-up builds
// once and hands out piece by piece.
namespace quorvane::app {

using account::Account;
using ai::AiRequests;
using ai::AuthState;
using state::Flag;
using state::Kick;
using updates::Updates;

// A question asked from the main window for the overlay page to pick up; either part may be
// missing (a blank question is none).
struct PendingQuestion {
  std::optional<std::string> question;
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

  // Other add-ons' files already scanned for kill counts; held locked for a whole scan.
  std::mutex discoveries_mutex;
  sightings::KillCounterCache discoveries_cache;

  std::mutex hotkey_mutex;
  std::optional<std::string> hotkey_error;

  std::mutex question_mutex;
  std::optional<PendingQuestion> pending_question;
};

}  // namespace quorvane::app
