/*
 * Writes files durably for the updater. write_file_synced removes the old entry and makes a fresh
 * file without following links. replace_program_file writes a temporary file beside the target
 * with the target's mode and renames it over the target. Both flush data with fsync; only the
 * replacement flushes the folder too.
 */
#include "updates/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

namespace quorvane::updates {

namespace {

using base::UniqueFd;

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

// Writes everything, retrying short writes and interruptions; the error number or 0.
int write_all(int fd, std::string_view bytes) {
  // A short write advances the view and loops; EINTR retries the same bytes.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> fill_and_close(UniqueFd& fd, std::string_view bytes,
                                                std::string_view what) {
  if (int err = write_all(fd.get(), bytes)) return std::unexpected(os_error(what, err));
  // The data is flushed before close, so an error from the disk is still reported.
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(what, errno));
  if (int err = fd.close()) return std::unexpected(os_error(what, err));
  return {};
}

// Flushes the folder entry so the rename survives a crash; open or fsync errors are ignored.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode) {
  // Whatever stands at the name (a stale download, or a link someone placed there) goes as an
  // entry, and the file is made anew without following a link, so no other file is written.
  ::unlink(path.c_str());
  // O_EXCL with O_NOFOLLOW fails if anything still stands at the name, rather than writing through
  // a link.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(os_error("cannot create " + path.native(), errno));
  return fill_and_close(fd, bytes, "cannot write " + path.native());
}

std::expected<void, std::string> replace_program_file(const std::filesystem::path& target,
                                                      std::string_view bytes) {
  struct stat current {};
  // The current mode is read first; a missing target fails before any temporary file is made.
  if (::stat(target.c_str(), &current) != 0) {
    return std::unexpected(os_error("cannot read " + target.native(), errno));
  }
  const auto folder = target.parent_path();
  // A hidden name in the same folder keeps the rename on one filesystem; mkostemp replaces the six
  // X characters.
  std::string temp = (folder / ("." + target.filename().native() + ".update-XXXXXX")).native();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid())
    return std::unexpected(os_error("cannot create a file beside " + target.native(), errno));

  auto written = [&]() -> std::expected<void, std::string> {
    // Only the permission, setuid, setgid and sticky bits (07777) are copied from the old file.
    if (::fchmod(fd.get(), current.st_mode & 07777) != 0) {
      return std::unexpected(os_error("cannot set the mode of " + temp, errno));
    }
    if (auto filled = fill_and_close(fd, bytes, "cannot write " + temp); !filled) return filled;
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      return std::unexpected(os_error("cannot replace " + target.native(), errno));
    }
    return {};
  }();
  // Any failed step removes the temporary file; the target is only changed by a successful rename.
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  sync_folder(folder);
  return {};
}

}  // namespace quorvane::updates
