#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace quorvane::base {

struct WriteOptions {
  // Permission bits of a newly created file (the process umask still applies). Files holding a
  // token or a key use 0600.
  mode_t mode = 0644;
};

// The temporary file that `write_file_atomic` stages `target` in: the same folder and stem, with
// the last extension replaced by "tmp" (settings.json -> settings.tmp, 2026-01-31.json.gz ->
// 2026-01-31.json.tmp, a name without an extension gets ".tmp" added).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces `target` with exactly `bytes`, the way every state, cache, archive and feedback file
// is written.
//
// Steps: create the missing parent folders; delete a stale temporary file (see `temp_path_for`);
// create the temporary file anew (O_EXCL); write everything; fsync it; close; rename it over the
// target; fsync the folder so the rename itself is on disk.
//
// What is guaranteed:
// - A reader of `target` sees either the complete old content or the complete new content, never
//   a mixture or a truncated file: rename(2) swaps the name in one step.
// - If the application crashes at any point, the target keeps one of the two contents; at most a
//   temporary file is left behind, and the next write of the same target deletes it.
// - Once this returns success, the new content also survives a system crash or power loss, on
//   file systems that honour fsync (ext4, xfs, btrfs do; some network and FUSE file systems don't).
// - Writers of one target in this process are serialised by a lock kept per temporary path, so
//   they never share a temporary file. Targets that share a temporary name (a.json and a.lua both
//   stage in a.tmp) take the same lock.
//
// What is not guaranteed:
// - Nothing orders writers in different processes, and nothing merges concurrent edits: the last
//   rename wins. Callers that read, modify and write keep their own lock around all three.
// - On failure the target is untouched, but a temporary file may remain (after a failed write,
//   fsync or rename) until the next write of that target.
// - If only the final folder fsync fails, the target already holds the new content although an
//   error is returned; it may then not survive a system crash.
// - Hard links to the target keep the old content, and the target's owner and mode are not
//   carried over: the file is created anew with `options.mode`.
//
// Why it may be slow: fsync waits until the disk has the data, which can take tens of
// milliseconds, or seconds on a busy or spinning disk. Call it from the blocking pool or a task,
// never from the UI thread, and don't use it for data that changes many times a second.
//
// The error is the failing step's operating-system error, "<description> (os error N)".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   const WriteOptions& options = {});

// A file opened for reading whole, with the size it had when opened (0 for what has no size,
// such as a pipe): the size is only a hint, as the file may grow while it is read.
struct FileToRead {
  UniqueFd fd;
  std::size_t size_hint = 0;
};

// Opens a file to read whole. A folder, or a regular file longer than max_bytes, is an error
// (`file_too_large`), as is what cannot be opened.
std::expected<FileToRead, std::string> open_to_read(const std::filesystem::path& path,
                                                    std::size_t max_bytes);
// "file larger than N bytes": the error for a file found longer than max_bytes while reading.
std::string file_too_large(std::size_t max_bytes);

// Reads a whole file; a file longer than max_bytes is an error rather than a truncated result.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes);

// Whole Unix seconds, truncated; a time before 1970 is 0.
std::uint64_t unix_secs_from(std::filesystem::file_time_type time);

struct FileStamp {
  std::uint64_t mtime_secs = 0;  // last modification, as `unix_secs_from` counts it
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Modification second and size of a path, links followed; none when it cannot be stat'ed.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Makes `dir` a folder only the current user can use: creates it (and missing parents) with
// mode 0700, or, when it exists, requires a real folder (not a symbolic link) owned by the
// current user and tightens its mode to 0700. Anything else is refused, so a folder in a shared
// place like /tmp that someone else prepared is never used.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace quorvane::base
