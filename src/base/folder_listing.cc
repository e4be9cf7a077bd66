/*
 * Lists a folder's entries and sorts them by the raw code units of their file names, returning an
 * empty list when the folder cannot be opened.
 */
#include "base/folder_listing.h"

#include <algorithm>
#include <system_error>

namespace quorvane::base {

namespace fs = std::filesystem;

std::vector<fs::path> sorted_folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    // Comparing native() strings orders names by raw code units, independent of locale.
    return a.filename().native() < b.filename().native();
  });
  return out;
}

}  // namespace quorvane::base
