/*
 * Tests remove_tree on trees that hold links to folders and to files, on a link standing in place
 * of the tree, on a plain file, on a missing name and on a tree 3000 levels deep. Each test works
 * in its own temporary folder, and the checks confirm that everything a link points to survives.
 */
#include "base/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "tests/support/test_files.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesEverythingButWhatLinksPointTo) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  test::write_text(outside / "keep.txt", "keep");
  const fs::path tree = dir.path() / "tree";
  test::write_text(tree / "a" / "b" / "file.txt", "x");
  test::write_text(tree / "c.txt", "y");
  fs::create_directories(tree / "empty");
  // The folder link sits one level down, so it is met while walking inside the tree, not only at
  // its top.
  fs::create_directory_symlink(outside, tree / "a" / "link-to-folder");
  fs::create_symlink(outside / "keep.txt", tree / "link-to-file");

  ASSERT_TRUE(remove_tree(tree).has_value());
  // symlink_status looks at the entry itself, so a link left behind would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "keep");
}

TEST(RemoveTree, ALinkInThePlaceOfTheTreeIsRemovedAsALink) {
  test::TempDir dir;
  test::write_text(dir.path() / "target" / "keep.txt", "keep");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "tree");
  ASSERT_TRUE(remove_tree(dir.path() / "tree").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "tree")));
  EXPECT_EQ(test::read_text(dir.path() / "target" / "keep.txt"), "keep");
}

TEST(RemoveTree, AFileIsRemovedAndAMissingNameIsAnError) {
  test::TempDir dir;
  test::write_text(dir.path() / "file", "x");
  ASSERT_TRUE(remove_tree(dir.path() / "file").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "file"));
  auto missing = remove_tree(dir.path() / "file");
  ASSERT_FALSE(missing.has_value());
  // Errno 2 is ENOENT on Linux, the error the header promises for a missing name.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST(RemoveTree, ATreeDeeperThanAPathCanSpellIsRemoved) {
  test::TempDir dir;
  // 3000 levels: deeper than a path the system takes whole, and than a walk holding a
  // descriptor per level could go under the usual limit of 1024.
  constexpr int DEPTH = 3000;
  {
    // The chain is built with mkdirat and openat relative to the last folder, so no full path is
    // ever spelled.
    UniqueFd current(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < DEPTH; ++i) {
      const char* name = i == 0 ? "tree" : "d";
      ASSERT_EQ(::mkdirat(current.get(), name, 0755), 0);
      // Move assignment closes the previous descriptor, so building the chain holds only about two
      // descriptors at a time.
      current = UniqueFd(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(current.valid());
    }
    // A file in the deepest folder makes the removal unlink a non-folder entry at the very bottom.
    const int file = ::openat(current.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  ASSERT_TRUE(remove_tree(dir.path() / "tree").has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvane::base
