#include "updates/staging.h"

#include <algorithm>
#include <string>

#include "base/open_dir.h"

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
  // A folder that is a link is left alone, so a purge never deletes in the link's target.
  auto folder = base::OpenDir::open(dir);
  if (!folder) return;
  auto names = folder->names();
  if (!names) return;
  for (const std::string& name : *names) {
    if (kept && dir / name == *kept) continue;
    // Files only: a folder is never entered, and a link is deleted as the link it is.
    if (folder->is_folder(name)) continue;
    (void)folder->remove(name);
  }
}

bool update_dir_has_entries(const std::filesystem::path& dir) {
  auto folder = base::OpenDir::open(dir);
  if (!folder) return false;
  auto names = folder->names();
  return names && !names->empty();
}

}  // namespace quorvane::updates
