/*
 * Checks OpenDir and remove_file on a temporary tree where "dir" is either a real folder or a link
 * into "outside", and after each attack through a link confirms the files under "outside" are
 * untouched.
 */
#include "base/open_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class OpenDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What must survive every clean-up: files in a folder outside the one being cleaned.
    write_text(outside() / "precious", "keep");
    write_text(outside() / "inner" / "deep", "keep");
  }
  fs::path outside() const { return tmp_.path() / "outside"; }
  fs::path dir() const { return tmp_.path() / "dir"; }
  void expect_outside_intact() const {
    EXPECT_EQ(read_text(outside() / "precious"), "keep");
    EXPECT_EQ(read_text(outside() / "inner" / "deep"), "keep");
  }

  test::TempDir tmp_;
};

TEST_F(OpenDirTest, ListsNamesInByteOrder) {
  for (const char* name : {"b", "B", "a", ".hidden"}) write_text(dir() / name, "x");
  fs::create_directory(dir() / "sub");
  auto folder = OpenDir::open(dir());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // Byte order puts ".hidden" first and uppercase before lowercase; the subfolder is listed like
  // any entry.
  EXPECT_EQ(folder->names(), (std::vector<std::string>{".hidden", "B", "a", "b", "sub"}));
  // A second listing starts again at the first entry.
  EXPECT_EQ(folder->names()->size(), 5u);
  EXPECT_TRUE(folder->is_folder("sub"));
  EXPECT_FALSE(folder->is_folder("a"));
}

TEST_F(OpenDirTest, AFolderThatIsALinkIsNotOpenedAndTheLinkStays) {
  fs::create_directory_symlink(outside(), dir());
  // The trailing-slash form checks that stripping the separator still refuses the link.
  for (const fs::path& path : {dir(), fs::path(dir().string() + "/")}) {
    auto folder = OpenDir::open(path);
    ASSERT_FALSE(folder.has_value());
    EXPECT_NE(folder.error().find("symbolic link"), std::string::npos) << folder.error();
  }
  // Fails at opening the folder, which is the link, so nothing behind it is touched.
  EXPECT_FALSE(remove_file(dir() / "precious").has_value());
  EXPECT_TRUE(fs::is_symlink(dir()));
  expect_outside_intact();
}

// Each entry is removed, or refused, as what it is; the files outside survive every case.
TEST_F(OpenDirTest, RemoveNeverReachesThroughALink) {
  write_text(dir() / "file", "x");
  fs::create_symlink(outside() / "precious", dir() / "link-to-file");
  fs::create_directory_symlink(outside(), dir() / "link-to-folder");
  fs::create_directory(dir() / "sub");
  write_text(dir() / "sub" / "inner", "x");

  struct Case {
    std::string name;
    bool removed;
  };
  // Links are removed as links, the folder is refused, and every name that is empty, dotted or
  // holds a slash or NUL is rejected before any lookup; the NUL name is built with an explicit
  // length so the byte stays in.
  const std::vector<Case> cases = {
      {"file", true},
      {"link-to-file", true},
      {"link-to-folder", true},
      {"sub", false},  // folders are not removed, nor entered
      {"missing", false},
      {"", false},
      {".", false},
      {"..", false},
      {"sub/inner", false},
      {"../outside/precious", false},
      {std::string("fi\0le", 5), false},
  };
  auto folder = OpenDir::open(dir());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder->remove(c.name).has_value(), c.removed);
  }
  // Only the folder, with its content, remains.
  EXPECT_EQ(folder->names(), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(read_text(dir() / "sub" / "inner"), "x");
  expect_outside_intact();
}

TEST_F(OpenDirTest, RemoveFileGoesThroughItsFolder) {
  write_text(dir() / "account.json", "{}");
  ASSERT_TRUE(remove_file(dir() / "account.json").has_value());
  EXPECT_FALSE(fs::exists(dir() / "account.json"));
  // The second removal fails since the file is gone, the next one because its folder does not
  // exist.
  EXPECT_FALSE(remove_file(dir() / "account.json").has_value());
  EXPECT_FALSE(remove_file(dir() / "absent" / "account.json").has_value());

  // The folder was swapped for a link: nothing is deleted where it leads.
  fs::remove_all(dir());
  fs::create_directory_symlink(outside(), dir());
  EXPECT_FALSE(remove_file(dir() / "precious").has_value());
  expect_outside_intact();
}

}  // namespace
}  // namespace quorvane::base
