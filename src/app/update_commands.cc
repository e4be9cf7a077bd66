/*
 * Exposes the self-update work to the command table and to start-up. update_env bundles the app's
 * runtime, Updates state, update folder, compiled-in endpoints and key, and callbacks for events,
 * the main window and restart into a shared UpdateEnv. Each entry point builds a fresh env and
 * hands it to the updates code. update_ready answers in place, while update_restart is registered
 * as a task.
 */
#include "app/commands.h"
#include "config/config.h"
#include "updates/self_update.h"
#include "updates/staging.h"

namespace quorvane::app {

namespace {

// The update work over this application: its runtime, data folder, `Updates` state, windows and
// the compiled-in updater section.
updates::EnvPtr update_env(App& app) {
  const auto& updater = config::generate_context().updater;
  // The callbacks capture app by reference, so the env and every task holding it must end before
  // the app does.
  return std::make_shared<const updates::UpdateEnv>(updates::UpdateEnv{
      .runtime = app.runtime(),
      .updates = app.updates,
      .update_dir = updates::update_dir(app.data_dir()),
      .settings = {.endpoints = updater.endpoints, .pubkey = updater.pubkey},
      .emit = [&app](std::string_view event) { app.emit(event, base::Value()); },
      .show_main_window = [&app] { show_main_window(app); },
      .restart = [&app] { app.shell().restart(); },
  });
}

Reply update_ready(App& app, const Call&) {
  auto version = updates::pending_update(*app.updates);
  // Null while no update is pending.
  return Reply::success(version ? base::Value(*version) : base::Value());
}

runtime::Task<Reply> update_restart(App& app, Call) {
  co_await updates::update_restart(update_env(app));
  co_return Reply::success();
}

}  // namespace

runtime::Task<void> update_check_task(App& app) {
  // Returns the updates task as built; the caller decides when it runs.
  return updates::update_check_task(update_env(app));
}

runtime::Task<void> check_and_stage_update(App& app) {
  return updates::check_and_stage_update(update_env(app));
}

void add_update_commands(std::vector<CommandSpec>& table) {
  add_in_place(table, "update_ready", {}, update_ready);
  add_task(table, "update_restart", {}, update_restart);
}

}  // namespace quorvane::app
