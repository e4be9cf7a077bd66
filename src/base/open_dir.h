#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace quorvane::base {

// A folder opened without following a symbolic link, to list it and delete in it. Every name is
// looked up relative to the open folder and never through a link: swapping the folder for a link
// after the open changes nothing, and deleting an entry that is a link deletes the link, never
// what it points to. This is how the program cleans up in its own folders.
class OpenDir {
 public:
  // Fails when `dir` is a symbolic link (the link itself is left as it is), is not a folder, or
  // cannot be opened.
  static std::expected<OpenDir, std::string> open(const std::filesystem::path& dir);

  // The names of the entries, "." and ".." left out, sorted by their bytes.
  std::expected<std::vector<std::string>, std::string> names() const;

  // Whether the entry is a folder itself; a link to a folder is not one.
  bool is_folder(std::string_view name) const;

  // Deletes a file or a link (the link, never its target). A folder is refused, and so is a name
  // that is empty, "." or "..", or holds "/" or a NUL byte.
  std::expected<void, std::string> remove(std::string_view name) const;

 private:
  explicit OpenDir(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The names of the entries of the open folder `dir_fd`, "." and ".." left out, in listing order.
std::expected<std::vector<std::string>, std::string> folder_names(int dir_fd);

// Opens `dir` as a folder without following a link in its last part: a link, or what is not a
// folder, is refused with a sentence that says so.
std::expected<UniqueFd, std::string> open_folder_no_follow(const std::filesystem::path& dir);

// Deletes the file or link at `path` through its folder opened as an OpenDir: when that folder is
// a symbolic link nothing is deleted.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace quorvane::base
