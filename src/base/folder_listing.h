#pragma once

#include <filesystem>
#include <vector>

namespace quorvane::base {

// The entries of a folder sorted by name bytes, so that every "first in listing order" is the
// same on every file system. A folder that cannot be listed gives nothing; an entry that fails
// to read ends the listing there. Only names are read: what each entry is stays the caller's to
// ask, with or without following a link.
std::vector<std::filesystem::path> sorted_folder_entries(const std::filesystem::path& folder);

}  // namespace quorvane::base
