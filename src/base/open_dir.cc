/*
 * Opens folders with O_NOFOLLOW and does every later lookup, listing and deletion relative to the
 * open descriptor, so a link swapped in at a name cannot redirect the work. open_folder_no_follow
 * does the open, OpenDir::open wraps its descriptor, and names, is_folder and remove act through
 * it; remove_file opens a path's parent this way and removes the last part. Failures come back as
 * sentences, mostly the text of os_error for the errno.
 */
#include "base/open_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "base/os_error.h"

namespace quorvane::base {
namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A single entry of this folder, nothing that reaches outside it.
bool is_entry_name(std::string_view name) {
  // A NUL would cut the name short once it is passed on as a C string, so it is refused.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !has_nul(name);
}

// Lets unique_ptr close the listing, and the descriptor it took over, on every return.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::expected<UniqueFd, std::string> open_folder_no_follow(const std::filesystem::path& path) {
  // "dir/" would make O_NOFOLLOW follow a final link; drop the trailing separator.
  const std::filesystem::path dir = path.has_filename() ? path : path.parent_path();
  // A NUL would truncate the path passed to open, so such a path, like an empty one, is refused as
  // EINVAL.
  if (dir.empty() || has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  // Saved before lstat can overwrite errno.
  const int code = errno;
  struct stat info {};
  // lstat reports a link by its mode, whatever error code the failed open gave.
  if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return std::unexpected("refusing folder " + dir.string() + ": it is a symbolic link");
  }
  if (code == ENOTDIR) {
    return std::unexpected("refusing folder " + dir.string() + ": it is not a folder");
  }
  return std::unexpected(os_error(code));
}

std::expected<OpenDir, std::string> OpenDir::open(const std::filesystem::path& path) {
  auto fd = open_folder_no_follow(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OpenDir(std::move(*fd));
}

std::expected<std::vector<std::string>, std::string> folder_names(int dir_fd) {
  // A descriptor of its own for the listing: fdopendir takes it over, and a fresh open of "."
  // starts at the first entry whatever listed this folder before.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  // Until fdopendir succeeds the descriptor still belongs here and has to be closed by hand.
  if (!listing) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(os_error(code));
  }
  std::vector<std::string> out;
  while (true) {
    // Cleared so that the end of the listing (null with errno 0) is told apart from a read error.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(os_error(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> OpenDir::names() const {
  auto out = folder_names(fd_.get());
  // std::string order is byte order, so "B" comes before "a"; a failure is passed on as it is.
  if (out) std::sort(out->begin(), out->end());
  return out;
}

bool OpenDir::is_folder(std::string_view name) const {
  if (!is_entry_name(name)) return false;
  const std::string entry(name);
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW stats a link itself, so a link to a folder is not S_ISDIR; a missing entry
  // also gives false.
  return ::fstatat(fd_.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

std::expected<void, std::string> OpenDir::remove(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(os_error(EINVAL));
  const std::string entry(name);
  // Without AT_REMOVEDIR a folder is refused (EISDIR); a link is removed as the link it is.
  if (::unlinkat(fd_.get(), entry.c_str(), 0) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  // A path ending in "/" names no file and is refused as EISDIR.
  if (!path.has_filename()) return std::unexpected(os_error(EISDIR));
  // A bare name such as "x" has no parent, so the current folder is used.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto dir = OpenDir::open(folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return dir->remove(path.filename().native());
}

}  // namespace quorvane::base
