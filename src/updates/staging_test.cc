/*
 * Tests the update-folder helpers against real files in temporary folders. The name test runs a
 * table of versions through staged_update_path and checks the derived download and folder paths.
 * The purge tests lay out files, sub-folders and symbolic links, run purge_update_dir, then check
 * each path with symlink_status, so a link is judged as itself. The fixture only names the update
 * folder and never creates it, so each case builds its own layout.
 */
#include "updates/staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/test_files.h"

namespace quorvane::updates {
namespace {

namespace fs = std::filesystem;

TEST(Staging, StagedNameRule) {
  const fs::path dir = "/data/update";
  struct Case {
    const char* version;
    const char* staged;  // nullptr: no staged name
  };
  // Each rejected version breaks the character rule in one way: it is empty, or has a plus, a
  // parent step, a slash, a trailing space or newline, non-ASCII bytes or an underscore.
  const Case cases[] = {
      {"0.1.18", "Quorvane-0.1.18.update"},
      {"1.4.0-beta.2", "Quorvane-1.4.0-beta.2.update"},
      {"RC-1", "Quorvane-RC-1.update"},
      {"", nullptr},
      {"1.0.0+build", nullptr},
      {"../1.0.0", nullptr},
      {"1.0/0", nullptr},
      {"1.0.0 ", nullptr},
      {"1.0.0\n", nullptr},
      {"1.0.\xc3\xa9", nullptr},
      {"1_0", nullptr},
  };
  for (const auto& c : cases) {
    auto staged = staged_update_path(dir, c.version);
    if (c.staged == nullptr) {
      EXPECT_FALSE(staged.has_value()) << c.version;
    } else {
      EXPECT_EQ(staged, dir / c.staged) << c.version;
    }
  }
  // Only the last extension is replaced, so ".update" becomes ".part" while the dots inside the
  // version stay.
  EXPECT_EQ(download_path_for(dir / "Quorvane-1.4.0-beta.2.update"),
            dir / "Quorvane-1.4.0-beta.2.part");
  EXPECT_EQ(update_dir("/data"), fs::path("/data/update"));
}

class Purge : public ::testing::Test {
 protected:
  // dir_ is only named here, not created, so the missing-folder test sees no folder at all.
  void SetUp() override { dir_ = root_ / "update"; }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  // tmp_ is declared before root_ so it is constructed first; root_ reads tmp_.path() in its
  // initializer.
  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  fs::path dir_;
};

TEST_F(Purge, DeletesFilesButTheKeptOneAndSubFolders) {
  fs::create_directories(dir_ / "sub");
  touch(dir_ / "sub" / "inner");
  touch(dir_ / "Quorvane-0.1.18.update");
  touch(dir_ / "Quorvane-0.1.19.part");
  touch(dir_ / "stray");
  fs::create_directory(root_ / "elsewhere");
  touch(root_ / "elsewhere" / "precious");
  // precious, reached only through this link, must survive the purge.
  fs::create_directory_symlink(root_ / "elsewhere", dir_ / "link");
  EXPECT_TRUE(update_dir_has_entries(dir_));

  purge_update_dir(dir_, dir_ / "Quorvane-0.1.18.update");

  EXPECT_TRUE(fs::exists(dir_ / "Quorvane-0.1.18.update"));
  EXPECT_FALSE(fs::exists(dir_ / "Quorvane-0.1.19.part"));
  EXPECT_FALSE(fs::exists(dir_ / "stray"));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "inner"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "precious"));

  // With no kept path every file goes, the staged package included, while the sub-folder stays.
  purge_update_dir(dir_, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "Quorvane-0.1.18.update"));
  EXPECT_TRUE(fs::exists(dir_ / "sub"));
}

// A purge deletes in the update folder only: whatever a link leads to survives.
TEST_F(Purge, NeverDeletesThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& outside)> lay_out;
    std::vector<fs::path> kept;  // relative to the test's root
    std::vector<fs::path> gone;
  };
  const auto staged = [](const fs::path& dir) { return dir / "Quorvane-0.1.18.update"; };
  const std::vector<Case> cases = {
      {"the folder is a link",
       [&](const fs::path& dir, const fs::path& outside) {
         touch(outside / "Quorvane-0.1.17.update");
         // Here the update folder itself is a link, so the purge must leave both the link and
         // every file it leads to.
         fs::create_directory_symlink(outside, dir);
       },
       {"update", "outside/precious", "outside/Quorvane-0.1.17.update"},
       {}},
      {"an entry is a link to a file outside",
       [&](const fs::path& dir, const fs::path& outside) {
         fs::create_directory(dir);
         fs::create_symlink(outside / "precious", dir / "Quorvane-0.1.17.update");
       },
       {"update", "outside/precious"},
       {"update/Quorvane-0.1.17.update"}},
      {"an entry is a sub-folder",
       [&](const fs::path& dir, const fs::path&) {
         fs::create_directories(dir / "sub");
         touch(dir / "sub" / "inner");
       },
       {"update/sub/inner", "outside/precious"},
       {}},
      {"the kept entry",
       [&](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         touch(staged(dir));
         touch(dir / "Quorvane-0.1.17.update");
       },
       {"update/Quorvane-0.1.18.update", "outside/precious"},
       {"update/Quorvane-0.1.17.update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvane::test::TempDir root;
    const fs::path dir = root.path() / "update";
    const fs::path outside = root.path() / "outside";
    fs::create_directory(outside);
    touch(outside / "precious");
    c.lay_out(dir, outside);

    purge_update_dir(dir, staged(dir));

    for (const fs::path& path : c.kept) {
      // symlink_status checks the entry itself, so a removed link counts as gone even though its
      // target still exists.
      EXPECT_TRUE(fs::exists(fs::symlink_status(root.path() / path))) << path;
    }
    for (const fs::path& path : c.gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / path))) << path;
    }
  }
}

// update_dir_has_entries refuses a folder that is a link, even when its target holds a staged
// file.
TEST_F(Purge, AFolderThatIsALinkHasNoEntries) {
  fs::create_directory(root_ / "elsewhere");
  touch(root_ / "elsewhere" / "Quorvane-0.1.18.update");
  fs::create_directory_symlink(root_ / "elsewhere", dir_);
  EXPECT_FALSE(update_dir_has_entries(dir_));
}

TEST_F(Purge, MissingOrEmptyFolderHasNoEntries) {
  EXPECT_FALSE(update_dir_has_entries(dir_));
  // Purging a folder that does not exist returns quietly; the folder is created only afterwards to
  // check the empty case.
  purge_update_dir(dir_, std::nullopt);  // no folder: nothing happens
  fs::create_directories(dir_);
  EXPECT_FALSE(update_dir_has_entries(dir_));
}

}  // namespace
}  // namespace quorvane::updates
