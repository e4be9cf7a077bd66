#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/commands.h"
#include "base/path_text.h"
#include "sightings/jobs.h"

namespace quorvane::app {

namespace {

std::filesystem::path archive_dir(const App& app) {
  return app.data_dir() / "archive";
}

std::optional<std::filesystem::path> game_path(const App& app) {
  const auto folder = app.state->settings.game_folder();
  if (!folder) return std::nullopt;
  return base::path_from_text(*folder);
}

// Runs a feedback job on the blocking pool and drops its outcome: an error text or a failed job
// leaves the files as they were, and the next refresh tries again.
template <class F>
runtime::Task<void> run_dropping_result(App& app, F job) {
  try {
    (void)co_await app.runtime().blocking(std::move(job));
  } catch (const std::exception&) {
  }
}

}  // namespace

runtime::Task<void> refresh_sync_files(App& app) {
  auto run = co_await app.kick->run_lock.lock();
  auto archive = archive_dir(app);
  auto game = game_path(app);
  const bool share = state::sightings_shared(app.state->settings.snapshot());
  const std::uint64_t now = app.runtime().clock().now_unix_secs();
  // The state object is shared into the job, which may outlive a cancelled caller.
  auto job = [state = app.state, archive = std::move(archive), game = std::move(game), share, now] {
    return sightings::refresh_sync_files_task(
        archive, game, {state->discoveries_mutex, state->discoveries_cache}, share, now);
  };
  co_await run_dropping_result(app, std::move(job));
}

runtime::Task<void> search_sync_refresh(App& app) {
  auto run = co_await app.kick->run_lock.lock();
  const bool share = state::sightings_shared(app.state->settings.snapshot());
  auto game = game_path(app);
  if (!game) co_return;
  auto job = [game = std::move(*game), archive = archive_dir(app), share,
              now = app.runtime().clock().now_unix_secs()] {
    return sightings::write_search_sync_task(game, archive, share, now);
  };
  co_await run_dropping_result(app, std::move(job));
}

void spawn_search_sync_refresh(App& app) {
  app.kick->detached_refreshes.fetch_add(1);
  app.runtime().spawn([](App& app) -> runtime::Task<void> {
    struct Finished {
      std::atomic<int>& count;
      ~Finished() { count.fetch_sub(1); }
    } finished{app.kick->detached_refreshes};
    co_await search_sync_refresh(app);
  }(app));
}

}  // namespace quorvane::app
