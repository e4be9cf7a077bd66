#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "account/site.h"
#include "ai/key_store.h"
#include "ai/link.h"
#include "app/commands.h"
#include "app/overlay.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/paths.h"

namespace quorvane::app {

namespace {

std::shared_ptr<net::HttpClient> make_client() {
  auto client = net::http_client();
  if (!client) {
    std::fprintf(stderr, "http client: %s\n", client.error().c_str());
    std::abort();
  }
  return *client;
}

// The folder holds tokens and keys, so only a folder private to the user will do. A refused one
// is not used for a single file: someone who prepared it, in the shared temporary folder say,
// would read them all.
std::filesystem::path choose_data_dir(const std::filesystem::path& wanted) {
  auto ready = base::prepare_data_dir(wanted);
  if (ready) return *ready;
  base::write_diagnostic_line("data folder: " + ready.error());
  auto fresh = base::make_run_data_dir();
  if (fresh) {
    base::write_diagnostic_line("data folder: using " + base::escape_controls(fresh->string()) +
                                " for this run");
    return *fresh;
  }
  base::write_diagnostic_line("data folder: " + fresh.error() +
                              "; nothing will be saved in this run");
  return std::filesystem::path(base::UNUSABLE_DATA_DIR);
}

void build_tray(App& app) {
  platform::TrayMenu menu;
  menu.id = "helper";
  menu.tooltip = "Quorvane";
  menu.items = {{"open", "Open Quorvane"}, {"", ""}, {"quit", "Quit Quorvane"}};
  menu.on_item = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  if (auto made = app.shell().set_tray(std::move(menu)); !made) {
    std::fprintf(stderr, "tray: %s\n", made.error().c_str());
  }
}

}  // namespace

void App::emit(std::string_view event, const base::Value& payload) {
  (void)shell_.emit_all(event, payload);
}

void show_main_window(App& app) {
  auto& shell = app.shell();
  if (!shell.has_window("main")) return;
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
}

void on_window_close_requested(App& app, std::string_view label) {
  // Closing the overlay only hides it, as its own Close button does.
  if (label == OVERLAY) {
    hide_overlay_window(app);
    return;
  }
  (void)app.shell().hide(label);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.shell().exit(0);
  }
}

void on_second_instance(App& app) {
  show_main_window(app);
}

void setup_app(App& app, const SetupOptions& options) {
  // Every path below, and every one the commands and background work make later, comes from the
  // folder chosen here.
  app.data_dir_ = choose_data_dir(app.paths().data_dir);
  const auto& data = app.data_dir();

  auto client_a = make_client();
  const auto chatgpt_dir = data / "chatgpt";
  const auto keys_path = data / "ai-keys.json";

  ai::migrate_legacy_key(chatgpt_dir, keys_path);
  ai::delete_legacy_files(chatgpt_dir);

  Settings settings = load_settings(app.paths().settings_path);
  if (settings.ai_mode) {
    migrate_ai_mode(settings, app.paths().settings_path, ai::load_link_state(chatgpt_dir).connected,
                    ai::stored_key(keys_path, "openai").has_value());
  }

  app.state = std::make_shared<AppState>(std::move(settings), app.paths().settings_path,
                                         data / "archive" / "addon");
  app.state->addon_db_cache =
      std::make_shared<wow::AddonDbCache>(app.state->archive_root, app.runtime().clock());
  app.state->settings.set_announce(
      [&app](const Settings& s) { app.emit("settings-changed", settings_to_value(s)); });

  app.auth = std::make_shared<AuthState>();
  app.auth->chatgpt_dir = chatgpt_dir;
  app.auth->keys_path = keys_path;
  app.auth->client = std::move(client_a);
  app.auth->bases = options.ai_bases;

  app.requests = std::make_shared<AiRequests>();

  app.account = std::make_shared<Account>();
  app.account->account_path = data / "account.json";
  app.account->site_base_url = account::site_base_url();
  app.account->client = make_client();

  app.kick = std::make_shared<Kick>();
  app.updates = std::make_shared<Updates>();
  app.addons = std::make_shared<addons::AddonsState>(app.runtime().clock_ptr());

  if (options.background) {
    start_game_folder_watcher(app);
    app.runtime().spawn(upload_cycle(app));
    app.runtime().spawn(addons_update_loop(app));
    app.runtime().spawn(collector_loop(app));
    // The update task shows the main window for the first time: at once when nothing is staged,
    // otherwise after its start check of at most six seconds.
    app.runtime().spawn(update_check_task(app));
  } else {
    show_main_window(app);
  }

  build_tray(app);
  // The handler is in place from the start; no shortcut is registered until set_hotkey.
  app.shell().set_shortcut_handler(
      [&app](platform::ShortcutEvent event) { on_global_shortcut(app, event); });
}

}  // namespace quorvane::app
