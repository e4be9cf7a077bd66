/*
 * Registers the shell-level commands in the command table through add_in_place: reading and
 * patching settings, app info, opening web links, showing the main window, retrying sync, and two
 * hotkey commands that only answer. It also provides the settings helpers other commands use. Each
 * settings write goes through SettingsStore::change with a closure that edits the Settings.
 * reply_settings turns the std::expected result into a reply carrying either the settings or the
 * error text. update_settings also wakes background work through app.kick, depending on which
 * patch fields are present.
 */
#include "app/commands.h"

namespace quorvane::app {

namespace {

using base::Value;

// The usage page address that app_info reports to the window.
constexpr std::string_view USAGE_URL = "https://chatgpt.com/settings/usage";

#if defined(_WIN32)
// Chosen at compile time from predefined macros. Any build that is neither Windows nor Apple
// reports "linux".
constexpr std::string_view PLATFORM = "windows";
#elif defined(__APPLE__)
constexpr std::string_view PLATFORM = "macos";
#else
constexpr std::string_view PLATFORM = "linux";
#endif

Reply update_settings(App& app, const Call& call) {
  // The dispatcher has checked the patch already.
  const Value& raw = *call.args.get("patch");
  // Dereferenced unchecked: the table entry declares ArgType::SettingsPatch, so the dispatcher has
  // already parsed and accepted it.
  SettingsPatch patch = *parse_settings_patch(raw);
  auto result = apply_settings_patch(app, patch);
  // A failed change replies with its error before any background work is woken.
  if (!result) return reply_settings(result);

  auto& kick = *app.kick;
  // A null game folder counts as held (it clears the folder); null flags are absent.
  if (patch.share_sightings || patch.onboarded || patch.wow_path) {
    kick.notify_collector.notify();
    spawn_search_sync_refresh(app);
  }
  // Only a change of game folder flags the add-ons as changed and wakes the upload work.
  if (patch.wow_path) {
    kick.addons_changed.set();
    kick.notify_uploads.notify();
  }
  return reply_settings(result);
}

Reply app_info(App&, const Call&) {
  base::Map info;
  info.append("version", Value(APP_VERSION));
  info.append("platform", Value(PLATFORM));
  info.append("usageUrl", Value(USAGE_URL));
  return Reply::success(Value(std::move(info)));
}

Reply open_external(App& app, const Call& call) {
  const base::String& url = call.args.get("url")->as_string();
  // Only an exact lower-case https prefix; everything else (http, mail links, other schemes)
  // stays closed.
  if (url.size() < 8 || !url.starts_with("https://")) return Reply::failure(ONLY_WEB_LINKS);
  // The opener's error text becomes the failure reply.
  if (auto opened = app.shell().open_link(url); !opened) return Reply::failure(opened.error());
  return Reply::success();
}

Reply retry_sync(App& app, const Call&) {
  // The flag is set before the collector is notified, so it is already visible when the collector
  // wakes.
  app.kick->retry_requested.set();
  app.kick->notify_collector.notify();
  return Reply::success();
}

Reply answer_null(App&, const Call&) {
  return Reply::success();
}

}  // namespace

Reply reply_settings(const std::expected<Settings, std::string>& result) {
  if (!result) return Reply::failure(result.error());
  return Reply::success(settings_to_value(*result));
}

std::expected<Settings, std::string> apply_settings_patch(App& app, const SettingsPatch& patch) {
  // The change's result is returned unchanged, so callers can pass it straight to reply_settings.
  return app.state->settings.change([&](Settings& s) { apply_patch_rules(s, patch); });
}

std::expected<Settings, std::string> set_ai_provider_setting(App& app,
                                                             std::optional<std::string> provider) {
  return app.state->settings.change([&](Settings& s) { s.ai_provider = provider; });
}

std::expected<Settings, std::string> clear_ai_provider_setting(App& app) {
  // Passing nullopt through the setter clears the provider.
  return set_ai_provider_setting(app, std::nullopt);
}

std::expected<Settings, std::string> set_model_setting(App& app, const std::string& provider,
                                                       const std::string& model) {
  // operator[] inserts the provider's entry or overwrites its model.
  return app.state->settings.change([&](Settings& s) { s.models[provider] = model; });
}

void add_shell_commands(std::vector<CommandSpec>& table) {
  add_in_place(table, "get_settings", {}, [](App& app, const Call&) {
    // Answers from the current snapshot without changing anything.
    return reply_settings(app.state->settings.snapshot());
  });
  add_in_place(table, "update_settings", {{"patch", ArgType::SettingsPatch}}, update_settings);
  add_in_place(table, "app_info", {}, app_info);
  add_in_place(table, "open_external", {{"url", ArgType::String}}, open_external);
  add_in_place(table, "show_main", {}, [](App& app, const Call&) {
    show_main_window(app);
    return Reply::success();
  });
  add_in_place(table, "retry_sync", {}, retry_sync);
  // Nothing in this program enters a new hotkey while the old one is live, so there is nothing to
  // put out of service.
  add_in_place(table, "suspend_hotkey", {}, answer_null);
  add_in_place(table, "resume_hotkey", {}, answer_null);
}

}  // namespace quorvane::app
