#include "addons/game_folder.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "base/utf8.h"

namespace quorvane::addons {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "_forever";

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

}  // namespace

bool is_game_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir / "WTF" / "Account", ec)) return true;
  const auto name = last_name(dir.native());
  if (!name || !base::is_valid_utf8(*name)) return false;
  return name->size() > PREFIX.size() && name->starts_with(PREFIX) && name->ends_with('_');
}

}  // namespace quorvane::addons
