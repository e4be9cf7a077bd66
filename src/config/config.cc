#include "config/config.h"

#include "config/build_settings.h"
#include "config/page_assets.h"

namespace quorvane::config {
namespace {

// Pages reach the network only through commands; the one outside host is the game publisher's
// image service. The bridge directive is kept for the web view's own bridge scheme: our bridge is
// a script message handler, which the policy does not govern.
constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; "
    "img-src 'self' data: blob: https://render.worldofwarcraft.com; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

// The shell's built-in commands a page may call. The window commands and the folder dialog are
// granted explicitly; event listening is what the pages use of the shell's default sets. Nothing
// else (save or message dialogs, link opening, updates, shortcuts) is reachable from a page.
constexpr std::string_view ALLOWED_BUILTIN_COMMANDS[] = {
    "plugin:window|hide",           "plugin:window|show", "plugin:window|set_focus",
    "plugin:window|start_dragging", "plugin:dialog|open", "plugin:event|listen",
    "plugin:event|unlisten",
};

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Quorvane";
  window.width = 1040;
  window.height = 720;
  window.min_width = 880;
  window.min_height = 620;
  window.create = true;
  window.center = true;
  window.visible = false;  // the update check shows it when it ends
  window.focus = true;
  window.background_color = std::array<unsigned char, 4>{0, 0, 0, 255};
  return window;
}

WindowConfig overlay_window() {
  WindowConfig window;
  window.label = "overlay";
  window.url = "overlay.html";
  window.title = "Ask Quorvane";
  window.width = 540;
  window.height = 720;
  window.min_width = 420;
  window.min_height = 460;
  window.create = false;
  window.center = false;
  window.visible = false;
  window.focus = false;
  window.decorations = false;
  window.shadow = false;
  window.transparent = true;
  window.always_on_top = true;
  window.visible_on_all_workspaces = true;
  window.skip_taskbar = true;
  return window;
}

AppConfig build_config() {
  AppConfig config;
  config.product_name = "Quorvane";
  config.version = "0.1.17";
  config.identifier = "com.zelvik.desktop";
  config.description =
      "Quorvane for desktop: installs and updates the WoW Quorvane, Zelvik and Tallowmark add-ons";
  config.windows = {main_window(), overlay_window()};
  config.csp = std::string(CONTENT_SECURITY_POLICY);
  for (std::string_view hash : page_script_hashes()) config.script_hashes.emplace_back(hash);
  for (std::string_view endpoint : update_endpoints_setting()) {
    config.updater.endpoints.emplace_back(endpoint);
  }
  config.updater.pubkey = std::string(update_pubkey_setting());
  config.updater.windows_install_mode = "passive";
  for (std::string_view command : ALLOWED_BUILTIN_COMMANDS) {
    config.allowed_builtins.emplace_back(std::string(command),
                                         std::vector<std::string>{"main", "overlay"});
  }
  return config;
}

}  // namespace

const AppConfig& generate_context() {
  static const AppConfig config = build_config();
  return config;
}

// The hashes go into a directive of their own at the end, with 'self' kept first: the page
// scripts are files of the app's origin, which 'self' allows (a hash alone matches an external
// script only when the tag carries an integrity attribute, and the page build writes none). The
// hashes admit no more than inline scripts with exactly those contents, and 'unsafe-inline' stays
// out of script-src.
std::string page_policy(const AppConfig& config) {
  std::string policy = config.csp;
  policy += "; script-src 'self'";
  for (const std::string& hash : config.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

bool builtin_allowed(const AppConfig& config, std::string_view window, std::string_view command) {
  for (const auto& [allowed, windows] : config.allowed_builtins) {
    if (allowed != command) continue;
    for (const std::string& label : windows) {
      if (label == window) return true;
    }
    return false;
  }
  return false;
}

}  // namespace quorvane::config
