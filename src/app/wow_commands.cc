#include "app/commands.h"
#include "base/json.h"
#include "sheet/character_overview.h"
#include "sheet/character_sheet.h"
#include "sheet/folder_inspection.h"
#include "sheet/item_search.h"
#include "sheet/local_characters.h"
#include "wow/discovery.h"
#include "wow/screenshot.h"

namespace quorvane::app {

namespace {

using base::Value;

// Runs game-file work on the blocking pool; an exception escaping it becomes the runtime's
// description of the failed task. Pass a named closure (`std::move(work)`): g++ 12 destroys the
// captures of a closure written in place inside the co_await expression twice.
template <class F>
runtime::Task<Reply> on_blocking_pool(App& app, F work) {
  try {
    co_return co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return Reply::failure(std::string("task failed: ") + e.what());
  }
}

runtime::Task<Reply> wow_detect(App& app, Call) {
  co_return co_await on_blocking_pool(app, [] {
    base::List found;
    for (auto& folder : wow::find_wow_installs()) found.emplace_back(std::move(folder));
    return Reply::success(Value(std::move(found)));
  });
}

runtime::Task<Reply> wow_inspect(App& app, Call call) {
  std::string path(call.args.get("path")->as_string());
  auto cache = app.state->addon_db_cache;
  auto work = [cache, path = std::move(path)] {
    auto inspected = sheet::inspect_wow_folder(*cache, path);
    if (!inspected) return Reply::failure(inspected.error());
    return Reply::success(sheet::folder_inspection_to_value(*inspected));
  };
  co_return co_await on_blocking_pool(app, std::move(work));
}

// The list's summaries are shared with the cache until the reply is made, after the file work and
// on the task pool just before the reply is sent: calls answered at once then wait for their turn
// holding shares, not a copy of a list that runs to megabytes each.
runtime::Task<Reply> wow_characters(App& app, Call) {
  auto folder = app.state->settings.game_folder();
  auto cache = app.state->addon_db_cache;
  auto work = [cache, folder = std::move(folder)] {
    return sheet::load_characters(*cache, folder);
  };
  std::optional<sheet::LocalCharacters> list;
  try {
    list = co_await app.runtime().blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return Reply::failure(std::string("task failed: ") + e.what());
  }
  co_return Reply::success(sheet::local_characters_to_value(*list));
}

runtime::Task<Reply> wow_latest_screenshot(App& app, Call call) {
  const std::uint64_t max_age = *call.args.get("maxAgeSecs")->unsigned_integer();
  auto folder = app.state->settings.game_folder();
  if (!folder) co_return Reply::success(Value());
  const std::uint64_t now = app.runtime().clock().now_unix_secs();
  // A named job rather than a temporary inside co_await: g++ 12 destroyed the temporary's captured
  // text twice after an earlier co_return in the same coroutine.
  auto job = [game = std::filesystem::path(*folder), max_age, now] {
    auto shot = wow::latest_screenshot(game, max_age, now);
    if (!shot) return Reply::failure(shot.error());
    if (!*shot) return Reply::success(Value());
    return Reply::success(wow::screenshot_to_value(**shot));
  };
  co_return co_await on_blocking_pool(app, std::move(job));
}

// The commands that read one game folder's saved data need the folder the player chose; without
// one they answer the settings' sentence and do no file work.
runtime::Task<Reply> wow_character(App& app, Call call) {
  auto folder = app.state->settings.require_game_folder();
  if (!folder) co_return Reply::failure(folder.error());
  auto work = [cache = app.state->addon_db_cache, folder = std::move(*folder),
               key = call.args.get("key")->as_string()] {
    auto overview = sheet::character_overview(*cache, folder, key);
    if (!overview) return Reply::failure(overview.error());
    return Reply::success(sheet::character_overview_to_value(*overview));
  };
  co_return co_await on_blocking_pool(app, std::move(work));
}

runtime::Task<Reply> wow_sheet(App& app, Call call) {
  auto folder = app.state->settings.require_game_folder();
  if (!folder) co_return Reply::failure(folder.error());
  auto work = [cache = app.state->addon_db_cache, folder = std::move(*folder),
               key = call.args.get("key")->as_string()] {
    auto built = sheet::build_character_sheet(*cache, folder, key);
    if (!built) return Reply::failure(built.error());
    return Reply::success(sheet::character_sheet_to_value(*built));
  };
  co_return co_await on_blocking_pool(app, std::move(work));
}

runtime::Task<Reply> wow_section(App& app, Call call) {
  auto folder = app.state->settings.require_game_folder();
  if (!folder) co_return Reply::failure(folder.error());
  auto work = [cache = app.state->addon_db_cache, folder = std::move(*folder),
               key = call.args.get("key")->as_string(),
               section = call.args.get("section")->as_string()] {
    auto answer = sheet::character_section(*cache, folder, key, section);
    if (!answer) return Reply::failure(answer.error());
    return Reply::success(std::move(*answer));
  };
  co_return co_await on_blocking_pool(app, std::move(work));
}

runtime::Task<Reply> wow_find_item(App& app, Call call) {
  auto folder = app.state->settings.require_game_folder();
  if (!folder) co_return Reply::failure(folder.error());
  auto work = [cache = app.state->addon_db_cache, folder = std::move(*folder),
               query = call.args.get("query")->as_string()] {
    base::List rows;
    for (const auto& match : sheet::find_item_matches(*cache, folder, query)) {
      rows.push_back(sheet::item_match_to_value(match));
    }
    return Reply::success(Value(std::move(rows)));
  };
  co_return co_await on_blocking_pool(app, std::move(work));
}

}  // namespace

void add_wow_commands(std::vector<CommandSpec>& table) {
  add_task(table, "wow_detect", {}, wow_detect);
  add_task(table, "wow_inspect", {{"path", ArgType::String}}, wow_inspect);
  add_task(table, "wow_characters", {}, wow_characters);
  add_task(table, "wow_character", {{"key", ArgType::String}}, wow_character);
  add_task(table, "wow_sheet", {{"key", ArgType::String}}, wow_sheet);
  add_task(table, "wow_section", {{"key", ArgType::String}, {"section", ArgType::String}},
           wow_section);
  add_task(table, "wow_find_item", {{"query", ArgType::String}}, wow_find_item);
  add_task(table, "wow_latest_screenshot", {{"maxAgeSecs", ArgType::UnsignedInt}},
           wow_latest_screenshot);
}

}  // namespace quorvane::app
