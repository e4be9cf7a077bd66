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
  // Whether missing parent folders are made. Off for files written into folders that other hands
  // own (the game's add-on folders): a folder that is gone, with the game uninstalled or its drive
  // unplugged, is not made again by a write.
  bool make_parents = true;
};

// The temporary file that `write_file_atomic` stages `target` in: the same folder and stem, with
// the last extension replaced by "tmp" (settings.json -> settings.tmp, 2026-01-31.json.gz ->
// 2026-01-31.json.tmp, a name without an extension gets ".tmp" added).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces `target` with exactly `bytes`, the way every state, cache, archive and feedback file
// is written.
//
// Steps: create the missing parent folders (unless told not to); delete a stale temporary file (see
// `temp_path_for`); create the temporary file anew (O_EXCL); write everything; fsync it; close;
// rename it over the target; fsync the folder so the rename itself is on disk.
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

// Whether the last component of a path to read may be a symbolic link. Files in our own data and
// configuration folders are never links, so there a link is refused; files in the game's folder
// may be links the player made, and there the link is followed (to a regular file only).
enum class FinalLink { Refuse, Follow };

// Why a file could not be opened or read; `text` is what callers show or log.
struct ReadError {
  enum class Kind {
    Missing,   // nothing there, or a parent that is not a folder
    NotAFile,  // a folder, FIFO, device, socket, or a link where none is allowed
    TooLarge,  // longer than the caller's bound
    Failed,    // any other failure of the system
  };
  Kind kind = Kind::Failed;
  std::string text;
};

// A regular file opened for reading whole, with the size it had when opened: the size is only a
// hint, as the file may change while it is read (files in /proc say 0).
struct FileToRead {
  UniqueFd fd;
  std::size_t size_hint = 0;
};

// The one way the program opens a file that other hands can place. It opens without blocking
// (O_NONBLOCK, so a FIFO or a device put in a file's place cannot hold the thread), checks what
// was opened with fstat and refuses anything but a regular file, and refuses a file longer than
// max_bytes; only then is the descriptor switched back to blocking reads. With FinalLink::Refuse a
// final symbolic link is not followed. Links in earlier components are followed either way.
std::expected<FileToRead, ReadError> open_to_read(const std::filesystem::path& path,
                                                  std::size_t max_bytes,
                                                  FinalLink link = FinalLink::Refuse);
// Reads an opened file to its end; a file that has grown past max_bytes is TooLarge rather than a
// truncated result.
std::expected<std::string, ReadError> read_to_end(const FileToRead& file, std::size_t max_bytes);
// "file larger than N bytes": the error for a file found longer than max_bytes.
std::string file_too_large(std::size_t max_bytes);

// `open_to_read` and `read_to_end` in one step, with the error's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes,
                                                  FinalLink link = FinalLink::Refuse);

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
