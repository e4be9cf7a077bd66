#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace quorvane::wow {

// One account's copy of a SavedVariables file.
struct SavedVariablesFile {
  std::string account;  // the account folder's name, invalid UTF-8 replaced by U+FFFD
  std::filesystem::path path;
};

// What is known of one installed add-on folder.
struct AddonInfo {
  bool installed = false;
  std::optional<std::string> version;
  bool operator==(const AddonInfo&) const = default;
};

// {"installed":…,"version":… or null}
base::Value addon_info_to_value(const AddonInfo& info);

// Every account's copy of `file_name`, sorted by account bytes, then by path.
std::vector<SavedVariablesFile> saved_variables_files(const std::filesystem::path& game,
                                                      std::string_view file_name);
// Account folder names in listing order (the caller sorts), without "SavedVariables".
std::vector<std::string> account_folders(const std::filesystem::path& game);
std::filesystem::path addons_dir(const std::filesystem::path& game);
AddonInfo addon_info(const std::filesystem::path& game, std::string_view folder_name);
AddonInfo toc_info(const std::filesystem::path& addon_folder, std::string_view folder_name);

// A Windows file time (100 ns ticks since 1601) as Unix seconds; 0 before 1970.
std::uint64_t unix_secs_from_file_time(std::uint64_t file_time);

}  // namespace quorvane::wow
