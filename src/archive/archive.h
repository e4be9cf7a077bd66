#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder_name.h"
#include "base/value.h"

// The daily archive: one gzip-compressed JSON snapshot of an account's add-on database per UTC
// day, at <archive>/addon/<sanitized account>/<YYYY-MM-DD>.json.gz. Snapshots are compressed with
// base::gzip_bytes and written with base::write_file_atomic; nothing here takes a lock.
namespace quorvane::archive {

// YYYY-MM-DD of the UTC date at `unix_secs`.
std::string day_name(std::uint64_t unix_secs);

struct ArchiveDay {
  std::string day;  // the 10-byte stem of the file name, not checked to be a date
  std::filesystem::path file;
};

// The "<day>.json.gz" files of one account folder, oldest first; empty when it can't be listed.
std::vector<ArchiveDay> list_archive_days(const std::filesystem::path& folder);

struct Subfolder {
  std::string name;
  std::filesystem::path folder;
};

// Sub-folders (links followed) with UTF-8 names, by name bytes; empty when it can't be listed.
std::vector<Subfolder> list_subfolders(const std::filesystem::path& folder);

// One gzip-compressed JSON value; the error is the failing step's own description.
std::expected<base::Value, std::string> read_json_gz(const std::filesystem::path& file);

}  // namespace quorvane::archive
