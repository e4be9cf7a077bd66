#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::config {

struct WindowConfig {
  std::string label;
  std::string url;    // page of the embedded pages, "index.html"
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool create = false;
  bool center = false;
  bool visible = false;
  bool focus = false;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  std::optional<std::array<unsigned char, 4>> background_color;  // RGBA
  bool resizable = true, maximizable = true, minimizable = true, closable = true,
       focusable = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // minisign public key file, base64 (152 characters)
  std::string windows_install_mode;    // "passive"
};

struct AppConfig {
  std::string product_name;  // "Quorvane"
  std::string version;       // "0.1.17"
  std::string identifier;    // "com.zelvik.desktop"
  std::string description;
  std::vector<WindowConfig> windows;
  std::string csp;                          // the policy without the script hashes
  std::vector<std::string> script_hashes;   // "'sha256-…'" sources added to every page's policy
  UpdaterConfig updater;
  // Built-in shell commands ("plugin:dialog|open", …) and the window labels allowed to call each.
  std::vector<std::pair<std::string, std::vector<std::string>>> allowed_builtins;
};

// The whole compiled-in configuration; built once at start-up.
const AppConfig& generate_context();

// The policy sent with a page: `csp` with the script hashes added to its script sources.
std::string page_policy(const AppConfig& config);

// May `window` call the shell's built-in `command`? The program's own commands are not covered:
// every window may call them.
bool builtin_allowed(const AppConfig& config, std::string_view window, std::string_view command);

// The embedded page files: the decompressed bytes of an exact path ("/index.html",
// "/assets/main-….js"), or none.
std::optional<std::string> lookup_asset(std::string_view path);
// Content type from the extension ("text/html", "text/javascript", "font/woff2", …).
std::string_view content_type_for(std::string_view path);
// Every embedded path, for tests.
std::vector<std::string_view> asset_paths();

}  // namespace quorvane::config
