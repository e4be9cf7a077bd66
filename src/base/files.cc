#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/keyed_mutex.h"
#include "base/open_dir.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

using base::os_error;

std::string os_error(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error(ec.value());
  }
  return ec.message();
}

// One mutex per temporary path while anyone writes it; entries go away with their last user so
// the table stays as small as the number of writes in flight.
base::KeyedMutexes& path_locks() {
  static base::KeyedMutexes table;
  return table;
}

// The lock key names the temporary file independently of how the caller spelled the folder, so
// "a/b.json" and "/abs/a/b.json" or a path through a symbolic link meet on one lock.
std::string lock_key(const fs::path& temp) {
  std::error_code ec;
  fs::path folder =
      fs::weakly_canonical(temp.parent_path().empty() ? fs::path(".") : temp.parent_path(), ec);
  if (ec) folder = fs::absolute(temp.parent_path(), ec).lexically_normal();
  return (folder / temp.filename()).string();
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  // Some file systems cannot sync a folder at all (EINVAL); there is nothing more to do there.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(os_error(errno));
  return {};
}

ReadError read_error(ReadError::Kind kind, std::string text) {
  return ReadError{.kind = kind, .text = std::move(text)};
}

ReadError open_failure(int code, FinalLink link) {
  if (code == ENOENT || code == ENOTDIR) {
    return read_error(ReadError::Kind::Missing, os_error(code));
  }
  // O_NOFOLLOW reports a final link as ELOOP.
  if (code == ELOOP && link == FinalLink::Refuse) {
    return read_error(ReadError::Kind::NotAFile, "refusing a symbolic link");
  }
  return read_error(ReadError::Kind::Failed, os_error(code));
}

}  // namespace

fs::path temp_path_for(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("tmp");
  return temp;
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   const WriteOptions& options) {
  if (!target.has_filename()) return std::unexpected(os_error(EISDIR));

  const fs::path folder = target.parent_path();
  if (!folder.empty() && options.make_parents) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error(ec));
  }

  const fs::path temp = temp_path_for(target);
  KeyedMutexes::Guard guard(path_locks(), lock_key(temp));

  // A temporary file left by an interrupted write; if it cannot go, the O_EXCL open reports it.
  ::unlink(temp.c_str());

  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
  if (const int code = fd.close(); code != 0) return std::unexpected(os_error(code));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  return sync_folder(folder);
}

std::string file_too_large(std::size_t max_bytes) {
  return "file larger than " + std::to_string(max_bytes) + " bytes";
}

std::expected<FileToRead, ReadError> open_to_read(const fs::path& path, std::size_t max_bytes,
                                                  FinalLink link) {
  // A path holding a NUL byte is no path: the system would read only its first part.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(read_error(ReadError::Kind::Failed, os_error(EINVAL)));
  }
  // O_NONBLOCK makes opening a FIFO without a writer, or a device that waits for a line, return at
  // once; O_NOCTTY keeps a terminal put here from becoming ours.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::unexpected(open_failure(errno, link));

  // What was opened decides, not what a look at the path said a moment earlier: the entry may have
  // been swapped in between.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(read_error(ReadError::Kind::Failed, os_error(errno)));
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(read_error(ReadError::Kind::NotAFile, os_error(EISDIR)));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(read_error(ReadError::Kind::NotAFile, "not a regular file"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(read_error(ReadError::Kind::TooLarge, file_too_large(max_bytes)));
  }
  // A regular file never blocks, but a file system may honour the flag on reads; read normally.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(read_error(ReadError::Kind::Failed, os_error(errno)));
  }
  return FileToRead{.fd = std::move(fd), .size_hint = static_cast<std::size_t>(info.st_size)};
}

std::expected<std::string, ReadError> read_to_end(const FileToRead& file, std::size_t max_bytes) {
  std::string out;
  out.reserve(file.size_hint);
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error(ReadError::Kind::Failed, os_error(errno)));
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_bytes - out.size()) {
      return std::unexpected(read_error(ReadError::Kind::TooLarge, file_too_large(max_bytes)));
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes,
                                                  FinalLink link) {
  auto file = open_to_read(path, max_bytes, link);
  if (!file) return std::unexpected(std::move(file.error().text));
  auto bytes = read_to_end(*file, max_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

std::uint64_t unix_secs_from(fs::file_time_type time) {
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  // duration_cast truncates toward zero, which for times after 1970 is rounding down.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  // tv_nsec is never negative, so tv_sec alone is the truncated second.
  stamp.mtime_secs = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
  stamp.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return stamp;
}

std::expected<void, std::string> ensure_private_dir(const fs::path& path) {
  // "dir/" would make O_NOFOLLOW follow a final link; drop the trailing separator.
  const fs::path dir = path.has_filename() ? path : path.parent_path();
  if (dir.empty()) return std::unexpected(os_error(ENOENT));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return std::unexpected(os_error(ec));
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(os_error(errno));
      }
    } else if (errno != EEXIST) {
      return std::unexpected(os_error(errno));
    }
  }

  // Check and tighten through one descriptor opened without following a link, so the folder
  // cannot be swapped between the check and the chmod.
  auto opened = open_folder_no_follow(dir);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const UniqueFd fd = std::move(*opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("refusing folder " + dir.string() + ": it is owned by another user");
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

}  // namespace quorvane::base
