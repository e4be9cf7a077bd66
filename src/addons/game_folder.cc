#include "addons/game_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "_forever";
// The umask decides, as for the folders the player makes.
constexpr mode_t FOLDER_MODE = 0777;

// The last name of the path, reading "a/b/" and "a/b/." as "a/b"; none for "/", "", "." and a
// path ending in "..", which name a folder without saying its name.
std::optional<std::string_view> last_name(const std::string& text) {
  std::string_view rest = text;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // A "." after other names is dropped; a leading "." alone names no folder.
    if (name == "." && slash != std::string_view::npos) {
      rest = rest.substr(0, slash);
      continue;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
  }
}

// Opens the folder `name` inside `parent`, making it when missing.
std::expected<base::UniqueFd, std::string> enter_or_make(int parent, const char* name) {
  if (::mkdirat(parent, name, FOLDER_MODE) != 0 && errno != EEXIST) {
    return std::unexpected(base::os_error(errno));
  }
  base::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(base::os_error(errno));
  return fd;
}

}  // namespace

bool is_game_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir / "WTF" / "Account", ec)) return true;
  const auto name = last_name(dir.native());
  if (!name || !base::is_valid_utf8(*name)) return false;
  return name->size() > PREFIX.size() && name->starts_with(PREFIX) && name->ends_with('_');
}

bool is_existing_game_folder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && is_game_folder(dir);
}

std::expected<void, std::string> make_addons_folder(const fs::path& game) {
  const base::UniqueFd game_fd(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!game_fd.valid()) return std::unexpected(base::os_error(errno));
  auto interface_folder = enter_or_make(game_fd.get(), "Interface");
  if (!interface_folder) return std::unexpected(std::move(interface_folder.error()));
  auto addons = enter_or_make(interface_folder->get(), "AddOns");
  if (!addons) return std::unexpected(std::move(addons.error()));
  return {};
}

}  // namespace quorvane::addons
