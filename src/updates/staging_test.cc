#include "updates/staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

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
  EXPECT_EQ(download_path_for(dir / "Quorvane-1.4.0-beta.2.update"),
            dir / "Quorvane-1.4.0-beta.2.part");
  EXPECT_EQ(update_dir("/data"), fs::path("/data/update"));
}

class Purge : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = root_ / "update"; }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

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
  fs::create_directory_symlink(root_ / "elsewhere", dir_ / "link");
  EXPECT_TRUE(update_dir_has_entries(dir_));

  purge_update_dir(dir_, dir_ / "Quorvane-0.1.18.update");

  EXPECT_TRUE(fs::exists(dir_ / "Quorvane-0.1.18.update"));
  EXPECT_FALSE(fs::exists(dir_ / "Quorvane-0.1.19.part"));
  EXPECT_FALSE(fs::exists(dir_ / "stray"));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "inner"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "precious"));

  purge_update_dir(dir_, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "Quorvane-0.1.18.update"));
  EXPECT_TRUE(fs::exists(dir_ / "sub"));
}

TEST_F(Purge, MissingOrEmptyFolderHasNoEntries) {
  EXPECT_FALSE(update_dir_has_entries(dir_));
  purge_update_dir(dir_, std::nullopt);  // no folder: nothing happens
  fs::create_directories(dir_);
  EXPECT_FALSE(update_dir_has_entries(dir_));
}

}  // namespace
}  // namespace quorvane::updates
