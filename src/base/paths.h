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

// A fresh folder for one run, used when the data folder is refused: "zelvik-XXXXXX" in the
// temporary folder ($TMPDIR or /tmp), made by mkdtemp, so it did not exist before, is ours and is
// 0700. Nobody else can have prepared it, and nobody else can read what goes into it.
std::expected<std::filesystem::path, std::string> make_run_data_dir();

// A data folder in which nothing can ever be made, for a run where neither the data folder nor a
// fresh one could be used: its parent is a character device, so creating any folder or file under
// it fails for every user, root included. Every read there finds nothing and every save fails.
inline constexpr std::string_view UNUSABLE_DATA_DIR = "/dev/null/com.zelvik.desktop";

}  // namespace quorvane::base
