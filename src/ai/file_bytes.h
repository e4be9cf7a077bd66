#pragma once

#include <filesystem>
#include <string>

namespace quorvane::ai {

// Reading the assistant's small state files has to tell a file that is not there (an empty store,
// no link) from one that is there but could not be read (which must not be overwritten blindly).
enum class FileState { Missing, Read, Failed };

struct FileBytes {
  FileState state = FileState::Missing;
  std::string bytes{};  // the content when state is Read
  std::string error{};  // the reason when state is Failed
};

FileBytes read_file_bytes(const std::filesystem::path& path);

}  // namespace quorvane::ai
