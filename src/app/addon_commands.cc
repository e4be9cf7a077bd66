#include <string>
#include <vector>

#include "addons/catalog.h"
#include "addons/status.h"
#include "app/commands.h"
#include "base/path_text.h"

namespace quorvane::app {

namespace {

using base::Value;

std::vector<std::string> string_list(const Value& list) {
  std::vector<std::string> texts;
  texts.reserve(list.as_list().size());
  for (const Value& item : list.as_list()) texts.push_back(item.as_string());
  return texts;
}

Reply addons_choose(App& app, const Call& call) {
  // The dispatcher has checked both arguments.
  const std::vector<std::string> chosen =
      addons::normalize_addon_ids(string_list(*call.args.get("ids")));
  std::optional<bool> share;
  if (const Value* given = call.args.get("shareSightings"); given && given->is_bool()) {
    share = given->as_bool();
  }
  const bool changed = app.state->settings.snapshot().addons != chosen;
  auto saved = app.state->settings.change([&](Settings& s) {
    s.addons = chosen;
    if (share) {
      s.share_sightings = *share;
      s.sightings_choice_seen = true;
    }
  });
  if (!saved) return reply_settings(saved);

  auto& kick = *app.kick;
  if (share) {
    kick.notify_collector.notify();
    spawn_search_sync_refresh(app);
  }
  if (changed) {
    kick.addons_changed.set();
    kick.notify_uploads.notify();
  }
  return reply_settings(saved);
}

runtime::Task<Reply> addons_status(App& app, Call) {
  co_return co_await addon_statuses(app);
}

}  // namespace

std::expected<Settings, std::string> add_addon_to_settings(App& app, std::string_view id) {
  return app.state->settings.change([&](Settings& s) {
    std::vector<std::string> ids = s.addons;
    ids.emplace_back(id);
    s.addons = addons::normalize_addon_ids(ids);
  });
}

runtime::Task<Reply> addon_statuses(App& app) {
  std::optional<std::filesystem::path> game;
  if (auto folder = app.state->settings.game_folder()) game = base::path_from_text(*folder);
  auto job = [state = app.addons, game = std::move(game)] {
    return addons::addon_statuses_to_value(
        addons::scan_addon_statuses(game, state->update_failures));
  };
  try {
    co_return Reply::success(co_await app.runtime().blocking(std::move(job)));
  } catch (const std::exception& e) {
    co_return Reply::failure(std::string("task failed: ") + e.what());
  }
}

void add_addon_commands(std::vector<CommandSpec>& table) {
  add_in_place(table, "addons_choose",
               {{"ids", ArgType::StringList}, {"shareSightings", ArgType::Bool, true}},
               addons_choose);
  add_task(table, "addons_status", {}, addons_status);
}

}  // namespace quorvane::app
