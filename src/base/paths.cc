/*
 * Works out the per-user data and config folders from XDG_DATA_HOME, XDG_CONFIG_HOME, HOME and
 * TMPDIR, reading the environment on each call. A lookup tries the XDG variable first, then HOME
 * joined with a fixed relative part. Only the data folder has a temporary-folder fallback.
 * Preparing a folder and making a one-run folder are separate steps that return an error text
 * instead of a path when the system refuses.
 */
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/os_error.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

// A variable counts only when it holds an absolute path; the base-directory convention says
// relative values are invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one are treated alike.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> base_dir(const char* xdg_name, const char* home_relative) {
  // The XDG variable wins even when HOME is unset, so "/x/data" with no HOME still gives a data
  // folder.
  if (auto xdg = absolute_env(xdg_name)) return *xdg;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

fs::path temp_dir() {
  return absolute_env("TMPDIR").value_or(fs::path("/tmp"));
}

}  // namespace

fs::path data_dir() {
  if (auto base = base_dir("XDG_DATA_HOME", ".local/share")) return *base / APP_IDENTIFIER;
  // The fallback is named "zelvik", not APP_IDENTIFIER, so without HOME it is "/tmp/zelvik".
  return temp_dir() / "zelvik";
}

std::optional<fs::path> config_dir() {
  if (auto base = base_dir("XDG_CONFIG_HOME", ".config")) return *base / APP_IDENTIFIER;
  return std::nullopt;
}

std::optional<fs::path> settings_path() {
  if (auto dir = config_dir()) return *dir / "settings.json";
  return std::nullopt;
}

std::expected<fs::path, std::string> prepare_data_dir(const fs::path& dir) {
  if (auto ready = ensure_private_dir(dir); !ready) return std::unexpected(ready.error());
  return dir;
}

std::expected<fs::path, std::string> make_run_data_dir() {
  const fs::path temp = temp_dir();
  // mkdtemp rewrites the six X characters in place, so the pattern must be a writable copy.
  std::string pattern = (temp / "zelvik-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // errno is saved before the error text is built, because building strings may change it.
    const int code = errno;
    return std::unexpected("cannot make a folder in " + temp.string() + ": " + os_error(code));
  }
  return fs::path(pattern);
}

}  // namespace quorvane::base
