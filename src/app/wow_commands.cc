#include "app/commands.h"
#include "base/json.h"
#include "sheet/folder_inspection.h"
#include "sheet/local_characters.h"
#include "wow/discovery.h"
#include "wow/screenshot.h"

namespace quorvane::app {

namespace {

using base::Value;

// Runs game-file work on the blocking pool; an exception escaping it becomes the runtime's
// description of the failed task.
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
  std::string path = call.args.get("path")->as_string();
  auto cache = app.state->addon_db_cache;
  co_return co_await on_blocking_pool(app, [cache, path = std::move(path)] {
    auto inspected = sheet::inspect_wow_folder(*cache, path);
    if (!inspected) return Reply::failure(inspected.error());
    return Reply::success(sheet::folder_inspection_to_value(*inspected));
  });
}

runtime::Task<Reply> wow_characters(App& app, Call) {
  auto folder = app.state->settings.game_folder();
  auto cache = app.state->addon_db_cache;
  co_return co_await on_blocking_pool(app, [cache, folder = std::move(folder)] {
    return Reply::success(sheet::local_characters_to_value(sheet::load_characters(*cache, folder)));
  });
}

runtime::Task<Reply> wow_latest_screenshot(App& app, Call call) {
  const auto max_age = static_cast<std::uint64_t>(call.args.get("maxAgeSecs")->as_int());
  auto folder = app.state->settings.game_folder();
  if (!folder) co_return Reply::success(Value());
  const std::uint64_t now = app.runtime().clock().now_unix_secs();
  co_return co_await on_blocking_pool(app, [folder = std::move(*folder), max_age, now] {
    auto shot = wow::latest_screenshot(folder, max_age, now);
    if (!shot) return Reply::failure(shot.error());
    if (!*shot) return Reply::success(Value());
    return Reply::success(wow::screenshot_to_value(**shot));
  });
}

}  // namespace

void add_wow_commands(std::vector<CommandSpec>& table) {
  auto task = [&](std::string_view name, std::vector<ArgSpec> args,
                  std::function<runtime::Task<Reply>(App&, Call)> body) {
    table.push_back(CommandSpec{name, std::move(args), RunsAs::Task, {}, std::move(body)});
  };
  task("wow_detect", {}, wow_detect);
  task("wow_inspect", {{"path", ArgType::String}}, wow_inspect);
  task("wow_characters", {}, wow_characters);
  task("wow_latest_screenshot", {{"maxAgeSecs", ArgType::UnsignedInt}}, wow_latest_screenshot);
}

}  // namespace quorvane::app
