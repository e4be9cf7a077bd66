#include "addons/swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "addons/staged_tree.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/os_error.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"

namespace quorvane::addons {

using base::os_error;
using base::write_all;
namespace {

constexpr const char* MARKER = "swapping";
constexpr const char* OLD = "old";
constexpr const char* NEW = "new";

void diagnostic(const std::string& line) {
  base::write_diagnostic_line("addons: " + line);
}

// The add-on folder itself may be a link the player made; it is only ever renamed in.
std::expected<base::UniqueFd, std::string> open_addons(const std::filesystem::path& addons) {
  base::UniqueFd fd(::open(addons.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  return fd;
}

// A folder of our own inside `parent`; a link there is never followed.
base::UniqueFd open_own_folder(int parent, const char* name) {
  return base::UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// "Exists": its information can be read, links followed.
bool exists_at(int dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir, name.c_str(), &info, 0) == 0;
}

std::expected<void, std::string> sync_folders(int a, int b) {
  if (::fsync(a) != 0 || ::fsync(b) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> swap_addon_folder(const std::filesystem::path& addons,
                                                   const std::filesystem::path& staging,
                                                   std::string_view folder, RenameAt rename) {
  const std::string name(folder);
  auto addons_fd = open_addons(addons);
  if (!addons_fd) return std::unexpected("mark: " + addons_fd.error());
  const base::UniqueFd staging_fd = open_own_folder(addons_fd->get(), staging.filename().c_str());
  if (!staging_fd.valid()) return std::unexpected("mark: " + os_error(errno));
  const base::UniqueFd new_fd = open_own_folder(staging_fd.get(), NEW);
  if (!new_fd.valid()) return std::unexpected("mark: " + os_error(errno));

  // 1. Everything staged reaches the disk before the marker says a swap is under way, then the
  //    marker itself.
  if (::syncfs(staging_fd.get()) != 0) return std::unexpected("mark: " + os_error(errno));
  {
    base::UniqueFd marker(
        ::openat(staging_fd.get(), MARKER,
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!marker.valid()) return std::unexpected("mark: " + os_error(errno));
    if (const int code = marker.close(); code != 0)
      return std::unexpected("mark: " + os_error(code));
  }
  if (::fsync(staging_fd.get()) != 0) return std::unexpected("mark: " + os_error(errno));

  // 2. The live folder aside.
  if (exists_at(addons_fd->get(), name)) {
    if (rename(addons_fd->get(), name.c_str(), staging_fd.get(), OLD) != 0) {
      return std::unexpected("move " + name + " aside: " + os_error(errno));
    }
    if (auto synced = sync_folders(addons_fd->get(), staging_fd.get()); !synced) {
      return std::unexpected("move " + name + " aside: " + synced.error());
    }
  }

  // 3. The new folder in.
  if (rename(new_fd.get(), name.c_str(), addons_fd->get(), name.c_str()) != 0) {
    return std::unexpected("move the new " + name + " in: " + os_error(errno));
  }
  if (auto synced = sync_folders(addons_fd->get(), new_fd.get()); !synced) {
    return std::unexpected("move the new " + name + " in: " + synced.error());
  }

  // 4. Done. A marker left behind only makes the next recovery look at a finished swap.
  if (::unlinkat(staging_fd.get(), MARKER, 0) != 0 || ::fsync(staging_fd.get()) != 0) {
    diagnostic("unmark " + name + ": " + os_error(errno));
  }
  return {};
}

std::expected<void, std::string> recover_interrupted_swap(const std::filesystem::path& addons,
                                                          const std::filesystem::path& staging,
                                                          std::string_view folder,
                                                          RenameAt rename) {
  const std::string name(folder);
  const std::string staging_name = staging.filename().native();
  const std::string staging_text = base::escape_controls(staging.string());
  auto addons_fd = open_addons(addons);
  if (!addons_fd) {
    // No add-on folder, no staging folder in it.
    if (!exists_at(AT_FDCWD, addons.string())) return {};
    return std::unexpected("couldn't remove " + staging_text + ": " + addons_fd.error());
  }

  const base::UniqueFd staging_fd = open_own_folder(addons_fd->get(), staging_name.c_str());
  if (staging_fd.valid() && !exists_at(addons_fd->get(), name) &&
      exists_at(staging_fd.get(), OLD)) {
    // The live folder is gone and `old` is its only copy, whatever the marker says.
    if (rename(staging_fd.get(), OLD, addons_fd->get(), name.c_str()) != 0) {
      return std::unexpected("put back " + name + ": " + os_error(errno) + "; kept " +
                             staging_text);
    }
    if (auto synced = sync_folders(addons_fd->get(), staging_fd.get()); !synced) {
      diagnostic("put back " + name + ": " + synced.error());
    }
    diagnostic("put back the earlier " + name);
  }

  auto removed = base::remove_tree(addons_fd->get(), staging_name);
  if (!removed) {
    struct stat info {};
    if (::fstatat(addons_fd->get(), staging_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      return {};
    }
    return std::unexpected("couldn't remove " + staging_text + ": " + removed.error());
  }
  return {};
}

}  // namespace quorvane::addons
