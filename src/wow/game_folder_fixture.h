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

namespace quorvane::wow::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-wow-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating the folders on the way.
inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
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
