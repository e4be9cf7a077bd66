#include "updates/staging.h"

#include <algorithm>
#include <string>

namespace quorvane::updates {

namespace {

bool allowed_version_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

std::filesystem::path update_dir(const std::filesystem::path& data_dir) {
  return data_dir / "update";
}

std::optional<std::filesystem::path> staged_update_path(const std::filesystem::path& dir,
                                                        std::string_view version) {
  if (version.empty() || !std::ranges::all_of(version, allowed_version_char)) return std::nullopt;
  return dir / ("Quorvane-" + std::string(version) + ".update");
}

std::filesystem::path download_path_for(const std::filesystem::path& staged) {
  auto part = staged;
  part.replace_extension("part");
  return part;
}

void purge_update_dir(const std::filesystem::path& dir,
                      const std::optional<std::filesystem::path>& kept) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (kept && path == *kept) continue;
    // Files only: a folder, or a link to one, is never entered or followed.
    std::error_code status_ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, status_ec))) continue;
    std::error_code remove_ec;
    std::filesystem::remove(path, remove_ec);
  }
}

bool update_dir_has_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace quorvane::updates
