#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::updates {

// Creates or truncates `path` with `mode`, writes `bytes` and flushes them to disk.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode);

// Replaces the program file `target` with `bytes`: a temporary file beside it, written, flushed,
// given the target's permission bits, then renamed over it and the folder flushed. A running
// program keeps its old file open, so replacing it under itself is safe; the new file is what a
// restart runs. On failure the target is untouched and the temporary file removed.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& target,
                                                      std::string_view bytes);

}  // namespace quorvane::updates
