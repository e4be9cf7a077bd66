#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::base {

// Deletes the entry `name` of the open folder `parent_fd` and, when it is a folder, everything
// below it, never through a symbolic link: a link anywhere in the tree, the entry itself
// included, is deleted as the link it is and what it points to stays untouched. Every name is
// looked up relative to a folder opened with O_NOFOLLOW, so swapping a folder of the tree for a
// link while the removal runs deletes nothing outside the tree.
//
// It holds two descriptors at a time however deep the tree is (it climbs back up through "..",
// checking that it arrives in the folder it came from), and its work is linear in the number of
// entries. Fails with the first error of the system, "<description> (os error N)"; a `name` that
// does not exist is ENOENT. What was deleted before an error stays deleted.
std::expected<void, std::string> remove_tree(int parent_fd, std::string_view name);

// The same for a path: its parent folder is opened as it is (links followed), its last part is
// never followed.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace quorvane::base
