/*
 * Builds folders and files under one opened root folder using only descriptor-relative calls.
 * create() opens the root, and folder() walks a list of plain names from it, one openat at a time;
 * create_file(), make_folder() and write_file() all go through folder(). folder() keeps the last
 * folder it opened, so writing many files into one folder opens it only once. The int it returns
 * is borrowed from that cache and stays good only until the next call.
 */
#include "addons/staged_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/os_error.h"

namespace quorvane::addons {

using base::os_error;
using base::write_all;
namespace {

constexpr mode_t FOLDER_MODE = 0755;
constexpr mode_t FILE_MODE = 0644;

// Opens the folder `name` in `parent`, creating it when missing; a link or a file there fails.
std::expected<base::UniqueFd, std::string> enter_folder(int parent, const std::string& name) {
  // EEXIST is accepted so an existing folder is reused; whether that name really is a folder is
  // left to the openat below.
  if (::mkdirat(parent, name.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
    return std::unexpected(os_error(errno));
  }
  base::UniqueFd fd(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // O_NOFOLLOW makes a link fail with ELOOP, which is reported as ENOTDIR, the same error a plain
  // file there gives.
  if (!fd.valid()) return std::unexpected(os_error(errno == ELOOP ? ENOTDIR : errno));
  return fd;
}

}  // namespace

std::expected<StagedTree, std::string> StagedTree::create(const std::filesystem::path& staging) {
  // The parent of staging is opened by path; everything below it goes through enter_folder.
  base::UniqueFd parent(::open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return std::unexpected(os_error(errno));
  auto folder = enter_folder(parent.get(), staging.filename().native());
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto root = enter_folder(folder->get(), "new");
  if (!root) return std::unexpected(std::move(root.error()));
  return StagedTree(std::move(*root));
}

std::expected<int, std::string> StagedTree::folder(std::span<const std::string> parts) {
  if (parts.empty()) return root_.get();
  // The same folder as last time needs no system call.
  if (cached_.valid() && std::ranges::equal(parts, cached_parts_)) return cached_.get();

  // Start from the longest cached beginning of the path.
  std::size_t from = 0;
  base::UniqueFd current;
  // Only a strict prefix is reused; then only the remaining parts are opened below the cached
  // folder.
  if (cached_.valid() && cached_parts_.size() < parts.size() &&
      std::equal(cached_parts_.begin(), cached_parts_.end(), parts.begin())) {
    from = cached_parts_.size();
    current = std::move(cached_);
  }
  // The cache is emptied before walking, so an error part-way through leaves no cache pointing at
  // a half-walked path.
  cached_ = base::UniqueFd();
  cached_parts_.clear();
  for (std::size_t i = from; i < parts.size(); ++i) {
    auto next = enter_folder(current.valid() ? current.get() : root_.get(), parts[i]);
    if (!next) return std::unexpected(std::move(next.error()));
    current = std::move(*next);
  }
  cached_ = std::move(current);
  cached_parts_.assign(parts.begin(), parts.end());
  return cached_.get();
}

std::expected<void, std::string> StagedTree::make_folder(std::span<const std::string> parts) {
  auto made = folder(parts);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

std::expected<base::UniqueFd, std::string> StagedTree::create_file(
    std::span<const std::string> parts) {
  if (parts.empty()) return std::unexpected(os_error(EISDIR));
  // For a single part this is the empty span, which gives the root.
  auto parent = folder(parts.first(parts.size() - 1));
  if (!parent) return std::unexpected(std::move(parent.error()));
  base::UniqueFd file(::openat(*parent, parts.back().c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               FILE_MODE));
  if (!file.valid()) return std::unexpected(os_error(errno));
  // A FIFO or a device someone put there opens without blocking (O_NONBLOCK); refuse it.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error(errno));
  // Refused as EEXIST; O_TRUNC on a regular file has already emptied it.
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error(EEXIST));
  return file;
}

bool StagedTree::has_folder(const std::string& name) const {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW makes a link to a folder answer false.
  return ::fstatat(root_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

std::expected<void, std::string> StagedTree::write_file(std::span<const std::string> parts,
                                                        std::string_view content) {
  auto file = create_file(parts);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_all(file->get(), content); !written) return written;
  // Closing is checked too, so a write error reported only at close still fails the call.
  if (const int code = file->close(); code != 0) return std::unexpected(os_error(code));
  return {};
}

}  // namespace quorvane::addons
