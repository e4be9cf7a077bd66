/*
 * Serves the main window's sharing status and wires the sightings collector to the App.
 * collector_loop fills a CollectorSteps with closures over the App's settings, account, kick flags
 * and runtime, then hands them to run_collector_loop, which calls them in its own order. Each
 * closure reads the current state when called rather than a copy taken at the start, so a change
 * of settings or sign-in is seen by the next step. still_same_user is the check delivery and
 * trophy upload use to stop when the sharing setting, the game folder or the token changed under
 * them.
 */
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/sign_out.h"
#include "account/site.h"
#include "app/collector_loop.h"
#include "collection/collection_step.h"
#include "runtime/jitter.h"
#include "sightings/delivery/deliver.h"
#include "sightings/delivery/fetch.h"
#include "sightings/jobs.h"
#include "app/commands.h"
#include "base/path_text.h"
#include "sightings/delivery/delivery_status.h"

namespace quorvane::app {

namespace {

namespace fs = std::filesystem;
using base::Value;

// The sharing line of the main window: read afresh on every call, the file work on the blocking
// pool, without the run lock (the ledger is replaced atomically, so a reader sees one whole file).
runtime::Task<Reply> sync_status(App& app, Call) {
  // One snapshot feeds every input below, so the status is built from a single consistent view of
  // the settings.
  const Settings settings = app.state->settings.snapshot();
  sightings::SyncStatusInputs in;
  in.archive = app.data_dir() / "archive";
  if (settings.wow_path) in.game = base::path_from_text(*settings.wow_path);
  in.sharing = state::sightings_shared(settings);
  // Only an existing session sets signed_in and supplies the account key.
  if (auto session = account::session_from_account(*app.account)) {
    in.signed_in = true;
    in.account_key = std::move(session->account_key);
  }
  const Kick& kick = *app.kick;
  // busy is true while any of the three kick flags is up: a data change waiting, a retry asked
  // for, or a run in progress.
  in.busy = kick.data_changed.get() || kick.retry_requested.get() || kick.running.get();
  // The inputs are moved into the job, so the blocking pool owns everything it reads.
  auto work = [in = std::move(in)] {
    return sightings::sync_status_value(sightings::compute_sightings_sync_status(in));
  };
  try {
    co_return Reply::success(co_await app.runtime().blocking(std::move(work)));
  } catch (const std::exception& e) {
    co_return Reply::failure(std::string(e.what()));
  }
}

}  // namespace

// False when sharing is off, no game folder is set, the folder is not the one the run began with,
// or the current token is not the run's; a fresh sign-in with another token counts as another
// user.
bool still_same_user(App& app, const std::filesystem::path& game,
                     const account::ApiSession& session) {
  const Settings settings = app.state->settings.snapshot();
  if (!state::sightings_shared(settings) || !settings.wow_path) return false;
  if (base::path_from_text(*settings.wow_path) != game) return false;
  const auto current = account::api_session(*app.account);
  return current && current->token == session.token;
}

runtime::Task<void> collector_loop(App& app) {
  // Default options, built once and copied into each closure that talks to the site.
  const sightings::SiteCallOptions options{};
  CollectorSteps steps{
      .settings = [&app] { return app.state->settings.snapshot(); },
      .game_folder = [&app] { return app.state->settings.game_folder(); },
      .session = [&app] { return account::session_from_account(*app.account); },
      .data_dir = [&app] { return app.data_dir(); },
      .refresh_sync_files = [&app] { return refresh_sync_files(app); },
      .stored_status =
          [](const fs::path& archive, const std::string& game, const std::string& account_key) {
            // Only the status field of the stored delivery state is used; CollectorLoop retries
            // only when it reads "retry".
            return sightings::delivery_status(archive, base::path_from_text(game), account_key)
                .status;
          },
      .fetch_collector_json =
          [&app, options](const account::ApiSession& session, std::string_view name,
                          std::string_view path) {
            return sightings::fetch_collector_json(app.runtime(), session, name, path, options);
          },
      .collect =
          [state = app.state](const CollectRequest& request) {
            // The AppState shared pointer is captured by value, so the job on the blocking pool
            // holds its own reference to the caches it reads.
            return sightings::collect_sightings_task(sightings::CollectInputs{
                .game = request.game,
                .archive = request.archive,
                .addon_dbs = *state->addon_db_cache,
                .kills = {state->discoveries_mutex, state->discoveries_cache},
                .session_valid = request.session_valid,
                .delivery_due = request.delivery_due,
                .share = request.share,
                .now = request.now});
          },
      .deliver =
          [&app, options](sightings::CollectedSightings& gathered, const CollectorRun& run) {
            // The streams and imports are moved out of gathered, leaving its collections for the
            // trophy upload that may follow.
            return sightings::deliver_sightings(
                app.runtime(), sightings::DeliveryInputs{
                                   .streams = std::move(gathered.streams),
                                   .session = run.session,
                                   .archive = run.archive,
                                   .imports = std::move(gathered.imports),
                                   .game = base::path_from_text(run.game),
                                   .still_same_user = run.still_same_user,
                                   .now = run.now,
                                   .options = options});
          },
      .write_search_sync =
          [](const fs::path& game, const fs::path& archive, bool share, std::uint64_t now) {
            (void)sightings::write_search_sync_task(game, archive, share, now);
          },
      .still_same_user =
          [&app](const std::string& game, const account::ApiSession& session) {
            // Game text that does not make a path counts as another user.
            const auto path = base::path_from_text(game);
            return path && still_same_user(app, *path, session);
          },
      .upload_trophies =
          [&app, options](std::span<const sightings::CollectionSource> sources,
                          const CollectorRun& run) {
            return collection::upload_trophy_collection(app.runtime(), sources, run.archive,
                                                        run.session, run.still_same_user, options);
          },
      .sign_out_if_token =
          [&app](const std::string& rejected) {
            // Signs out only when the stored token is still the one the site refused.
            return account::sign_out_if_token(*app.account, rejected);
          },
      .emit_signin_changed =
          [&app] { (void)account::emit_signin_changed(account_host(app), *app.account); },
      .check_update = [&app] { return check_and_stage_update(app); },
      .emit_sync_status_changed = [&app] { app.emit("sync-status-changed", Value()); },
      .jitter = [](std::chrono::milliseconds d) { return runtime::jitter(d); },
      .waiting = {},
  };
  // Never returns: run_collector_loop evaluates and waits for as long as the process runs.
  co_await run_collector_loop(app.runtime(), *app.kick, std::move(steps));
}

void add_collector_commands(std::vector<CommandSpec>& table) {
  // The only command here; the collector itself starts elsewhere and is not a command.
  add_task(table, "sync_status", {}, sync_status);
}

}  // namespace quorvane::app
