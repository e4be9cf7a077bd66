#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/site.h"
#include "base/value.h"
#include "collection/collection_step.h"
#include "collector_schedule/run_plan.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/outcome.h"
#include "sightings/jobs.h"
#include "sightings/read_sightings.h"
#include "state/kick.h"
#include "state/settings.h"

namespace quorvane::app {

// What the collection job of a run is asked to do.
struct CollectRequest {
  std::filesystem::path game;
  std::filesystem::path archive;  // the data folder's "archive"
  bool session_valid = false;
  bool delivery_due = false;
  bool share = false;
  std::uint64_t now = 0;  // Unix seconds, for the feedback files
};

// A run with a valid session: the player it was evaluated for, still signed in and sharing.
struct CollectorRun {
  std::string game;  // the game folder text
  std::filesystem::path archive;
  account::ApiSession session;
  std::uint64_t now = 0;  // Unix seconds when the delivery starts
  // Whether sharing, the game folder and the sign-in are still this run's.
  std::function<bool()> still_same_user = {};
};

// Everything the collector loop calls out to, handed in so the loop can be tried on a manual clock
// with steps that only count. `collect` and `write_search_sync` block and are run on the blocking
// pool; the others run in the loop's task.
struct CollectorSteps {
  std::function<state::Settings()> settings;
  std::function<std::optional<std::string>()> game_folder;
  // The signed-in session with its account key.
  std::function<std::optional<account::ApiSession>()> session;
  std::function<std::filesystem::path()> data_dir;
  // Rewrites the feedback files after the game's saved data changed; takes the run lock itself.
  std::function<runtime::Task<void>()> refresh_sync_files;
  // The status word the last delivery stored for the player.
  std::function<std::optional<std::string>(const std::filesystem::path& archive,
                                           const std::string& game, const std::string& account_key)>
      stored_status;
  // A collector document of the site by its name and site path.
  std::function<runtime::Task<std::expected<base::Value, std::string>>(
      const account::ApiSession& session, std::string_view name, std::string_view path)>
      fetch_collector_json;
  std::function<std::expected<sightings::CollectedSightings, std::string>(const CollectRequest&)>
      collect;
  // May take the gathered streams and imports; the loop keeps the collection sources.
  std::function<runtime::Task<sightings::DeliveryOutcome>(sightings::CollectedSightings& gathered,
                                                          const CollectorRun& run)>
      deliver;
  std::function<void(const std::filesystem::path& game, const std::filesystem::path& archive,
                     bool share, std::uint64_t now)>
      write_search_sync;
  std::function<bool(const std::string& game, const account::ApiSession& session)> still_same_user;
  std::function<runtime::Task<collection::CollectionResult>(
      std::span<const sightings::CollectionSource> sources, const CollectorRun& run)>
      upload_trophies;
  // Signs out when the saved token is still `rejected`; true when it did.
  std::function<runtime::Task<bool>(const std::string& rejected)> sign_out_if_token;
  std::function<void()> emit_signin_changed;
  std::function<runtime::Task<void>()> check_update;
  std::function<void()> emit_sync_status_changed;
  collector_schedule::Jitter jitter;
  // Optional: told the length of every wait as it begins (a harness or a test follows the loop
  // by it).
  std::function<void(std::chrono::seconds)> waiting;
};

// After the watcher saw the saved data change: the game usually writes several files in a row.
inline constexpr std::chrono::seconds DATA_CHANGE_PAUSE{20};
// Not signed in, no game folder, or not sharing: a notification ends this wait early.
inline constexpr std::chrono::seconds COLLECTOR_IDLE_WAIT{43'200};
// The schedule file could not be read or saved before a run.
inline constexpr std::chrono::seconds SCHEDULE_TROUBLE_WAIT{300};

// The collector's background task. Evaluates at once, then after every wait, which ends at the
// schedule's next time or when `kick.notify_collector` is notified. An evaluation takes
// `data_changed` (a 20 s pause and a feedback refresh), checks that a signed-in, sharing player
// with a game folder is there, reads and corrects the player's schedule file, and runs when
// something is due: under `kick.run_lock` with `kick.running` set, the collection job, the delivery
// when due, the search feedback file and the trophy step, then "sync-status-changed". A delivery
// that must be tried again backs off (see collector_schedule/run_plan.h). Never returns.
runtime::Task<void> run_collector_loop(runtime::Runtime& runtime, state::Kick& kick,
                                       CollectorSteps steps);

}  // namespace quorvane::app
