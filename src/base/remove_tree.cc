#include "base/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/open_dir.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

namespace quorvane::base {
namespace {

// One folder on the way down: who it is, so that the climb back up can tell it arrived there,
// and the folders in it still to remove.
struct Level {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // in the level above
  std::vector<std::string> folders;
};

int open_folder_at(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes everything in the folder but its folders, which it lists in the level.
std::expected<Level, std::string> enter(int fd, std::string name) {
  Level level;
  level.name = std::move(name);
  struct stat self {};
  if (::fstat(fd, &self) != 0) return std::unexpected(os_error(errno));
  level.dev = self.st_dev;
  level.ino = self.st_ino;

  auto names = folder_names(fd);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const std::string& entry_name : *names) {
    struct stat info {};
    if (::fstatat(fd, entry_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(os_error(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      level.folders.push_back(entry_name);
    } else if (::unlinkat(fd, entry_name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(os_error(errno));
    }
  }
  return level;
}

}  // namespace

std::expected<void, std::string> remove_tree(int parent_fd, std::string_view name) {
  const std::string top(name);
  if (top.empty() || top == "." || top == ".." || top.find('/') != std::string::npos ||
      top.find('\0') != std::string::npos) {
    return std::unexpected(os_error(EINVAL));
  }
  UniqueFd current(open_folder_at(parent_fd, top));
  if (!current.valid()) {
    // A file, or a link to anything: the entry itself goes.
    if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(os_error(errno));
    if (::unlinkat(parent_fd, top.c_str(), 0) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::vector<Level> levels;
  auto first = enter(current.get(), top);
  if (!first) return std::unexpected(std::move(first.error()));
  levels.push_back(std::move(*first));

  while (true) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string child = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd child_fd(open_folder_at(current.get(), child));
      if (!child_fd.valid()) {
        // Replaced by a file or a link since it was listed: delete that instead.
        if (errno == ENOENT) continue;
        if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(os_error(errno));
        if (::unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
          return std::unexpected(os_error(errno));
        }
        continue;
      }
      auto entered = enter(child_fd.get(), child);
      if (!entered) return std::unexpected(std::move(entered.error()));
      levels.push_back(std::move(*entered));
      current = std::move(child_fd);
      continue;
    }

    // This folder is empty now: climb to its parent and delete it there.
    const std::string done = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) {
      current = UniqueFd();
      if (::unlinkat(parent_fd, done.c_str(), AT_REMOVEDIR) != 0) {
        return std::unexpected(os_error(errno));
      }
      return {};
    }
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up.valid()) return std::unexpected(os_error(errno));
    struct stat info {};
    if (::fstat(up.get(), &info) != 0) return std::unexpected(os_error(errno));
    if (info.st_dev != levels.back().dev || info.st_ino != levels.back().ino) {
      // The tree was moved while it was being removed: stop rather than delete elsewhere.
      return std::unexpected(os_error(ESTALE));
    }
    current = std::move(up);
    if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return std::unexpected(os_error(errno));
    }
  }
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::unexpected(os_error(EINVAL));
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return std::unexpected(os_error(errno));
  return remove_tree(parent.get(), path.filename().native());
}

}  // namespace quorvane::base
