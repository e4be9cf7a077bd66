#pragma once

// Test helpers: a temporary folder to build small game folders, Wine prefixes and archives in.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/test_files.h"

namespace quorvane::wow::testing {

using test::TempDir;

// Writes `bytes` to `path`, creating the folders on the way.
inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  test::write_text(path, bytes);
}

inline void make_dirs(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
}

// Sets the modification time to a whole second (and `nanos` more).
inline void set_mtime(const std::filesystem::path& path, std::int64_t secs, long nanos = 0) {
  struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::filesystem::path saved_variables(const std::filesystem::path& game,
                                             std::string_view account,
                                             std::string_view file = "Zelvik.lua") {
  return game / "WTF" / "Account" / account / "SavedVariables" / file;
}

}  // namespace quorvane::wow::testing
