#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The per-user folders. Each call reads the environment afresh; nothing is cached, so tests and
// the harness can point them elsewhere.
namespace quorvane::base {

inline constexpr std::string_view APP_IDENTIFIER = "com.zelvik.desktop";

// $XDG_DATA_HOME/com.zelvik.desktop, or ~/.local/share/com.zelvik.desktop. When neither variable
// names an absolute folder, the shared temporary folder ($TMPDIR or /tmp) joined with "zelvik".
// Never fails; only names the folder. Use `prepare_data_dir` before putting anything there.
std::filesystem::path data_dir();

// $XDG_CONFIG_HOME/com.zelvik.desktop or ~/.config/com.zelvik.desktop; none without either.
std::optional<std::filesystem::path> config_dir();

// config_dir() joined with "settings.json".
std::optional<std::filesystem::path> settings_path();

// Creates the data folder private to the user (0700, owned by us, not a link) and returns it.
// A folder that someone else owns, as the /tmp fallback may be, is refused.
std::expected<std::filesystem::path, std::string> prepare_data_dir(
    const std::filesystem::path& dir);

}  // namespace quorvane::base
