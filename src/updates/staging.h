#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where downloaded updates wait for their install.
namespace quorvane::updates {

// "update" in the data folder.
std::filesystem::path update_dir(const std::filesystem::path& data_dir);

// "Quorvane-{version}.update" in `dir`, for a version made only of ASCII letters, digits, "." and
// "-"; any other version (empty, or with "/", "+", "..": nothing outside those) has no staged name.
std::optional<std::filesystem::path> staged_update_path(const std::filesystem::path& dir,
                                                        std::string_view version);

// The file a download is written to before it is moved onto the staged path: the staged name
// with the extension "part".
std::filesystem::path download_path_for(const std::filesystem::path& staged);

// Deletes every file in `dir` but `kept`; sub-folders survive, an entry that is a link is deleted
// as a link, and a `dir` that is itself a link is left alone. Failures (an unreadable folder, a
// file that cannot be deleted) are ignored.
void purge_update_dir(const std::filesystem::path& dir,
                      const std::optional<std::filesystem::path>& kept);

// Whether `dir` is a folder (not a link to one) that can be listed and holds at least one entry.
bool update_dir_has_entries(const std::filesystem::path& dir);

}  // namespace quorvane::updates
