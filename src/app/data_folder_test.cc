// Start-up with a data folder that must not be used: everything the run writes lands in a folder
// of its own, or nowhere, and never in the refused one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "account/saved.h"
#include "ai/key_store.h"
#include "ai/link.h"
#include "app/test_fixture.h"
#include "base/paths.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

class DataFolderTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
  }
  void TearDown() override {
    AppFixture::TearDown();
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  fs::path refused() const { return dir_.path() / "refused"; }
  fs::path temp() const { return dir_.path() / "tmp"; }

  // What the refused folder holds: an older version's key and profile, which a start-up that
  // used the folder would move and delete.
  void fill_refused() {
    write_text(refused() / "chatgpt" / "openai-key.json", R"({"api_key":"sk-legacy"})");
    write_text(refused() / "chatgpt" / "profile.json", "{}");
  }
  std::set<std::string> refused_contents() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(refused())) {
      out.insert(fs::relative(entry.path(), refused()).string());
    }
    return out;
  }

  // Starts with stderr captured; answers what was written there.
  std::string start_and_log() {
    ::testing::internal::CaptureStderr();
    start();
    return ::testing::internal::GetCapturedStderr();
  }

  // The saves that write into the data folder, through the paths setup gave the state objects.
  struct Saves {
    bool account, key, link;
  };
  Saves save_everything() {
    ::testing::internal::CaptureStderr();
    const account::Saved saved{"token", "e@x", std::nullopt, 1, app_->account->site_base_url};
    Saves done{
        .account = account::save_account(*app_->account, saved).has_value(),
        .key = ai::store_key(app_->auth->keys_path, "openai", "sk-new").has_value(),
        .link = ai::save_link(app_->auth->chatgpt_dir, ai::Link{"t", {}, {}, true, 1}).has_value(),
    };
    ::testing::internal::GetCapturedStderr();
    return done;
  }

  void expect_every_path_under(const fs::path& folder) {
    for (const fs::path& path :
         {app_->data_dir(), app_->state->archive_root, *app_->state->addon_db_cache->archive_root(),
          app_->auth->chatgpt_dir, app_->auth->keys_path, app_->account->account_path}) {
      EXPECT_TRUE(path.native().starts_with(folder.native())) << path << " not in " << folder;
    }
  }

  std::optional<std::string> saved_tmpdir_;
};

TEST_F(DataFolderTest, ARefusedFolderIsReplacedByAFreshPrivateOne) {
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [&] { fs::create_directory_symlink(refused(), data()); },
       "it is a symbolic link"},
      {"a folder of another user",
       [&] {
         fs::rename(refused(), data());
         ASSERT_EQ(::chown(data().c_str(), 65534, 65534), 0);
         fs::create_directory_symlink(data(), refused());  // to look inside it below
       },
       "it is owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "a folder of another user" && ::geteuid() != 0) {
      GTEST_SKIP() << "needs root to give a folder away";
    }
    TearDown();
    fs::remove_all(data());
    fs::remove_all(refused());
    fs::remove_all(temp());
    fs::create_directories(temp());
    ::setenv("TMPDIR", temp().c_str(), 1);
    fill_refused();
    c.lay_out();
    const std::set<std::string> before = refused_contents();

    const std::string log = start_and_log();

    const fs::path used = app_->data_dir();
    EXPECT_EQ(used.parent_path(), temp());
    EXPECT_TRUE(used.filename().native().starts_with("zelvik-")) << used;
    struct stat info {};
    ASSERT_EQ(::lstat(used.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_NE(
        log.find(std::string("data folder: refusing folder ") + data().string() + ": " + c.reason),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("data folder: using " + used.string() + " for this run\n"),
              std::string::npos)
        << log;
    expect_every_path_under(used);

    const Saves saves = save_everything();
    EXPECT_TRUE(saves.account && saves.key && saves.link);
    EXPECT_TRUE(fs::exists(used / "account.json"));
    EXPECT_EQ(refused_contents(), before);
    EXPECT_EQ(test::read_text(refused() / "chatgpt" / "openai-key.json"),
              R"({"api_key":"sk-legacy"})");
  }
}

TEST_F(DataFolderTest, WithoutAFolderToUseEverySaveFails) {
  fill_refused();
  fs::create_directory_symlink(refused(), data());
  // No folder can be made in a temporary folder that is a plain file, not even by root.
  write_text(temp(), "not a folder");
  ::setenv("TMPDIR", temp().c_str(), 1);
  const std::set<std::string> before = refused_contents();

  const std::string log = start_and_log();

  EXPECT_EQ(app_->data_dir(), fs::path(base::UNUSABLE_DATA_DIR));
  EXPECT_NE(log.find("data folder: refusing folder"), std::string::npos) << log;
  EXPECT_NE(log.find("nothing will be saved in this run\n"), std::string::npos) << log;
  expect_every_path_under(fs::path(base::UNUSABLE_DATA_DIR));

  const Saves saves = save_everything();
  EXPECT_FALSE(saves.account || saves.key || saves.link);
  EXPECT_EQ(refused_contents(), before);
  // The app still answers what needs no saving.
  EXPECT_TRUE(call("get_settings").ok);
}

TEST_F(DataFolderTest, AFolderThatCanBeMadePrivateIsUsedAsIs) {
  const std::string log = start_and_log();
  EXPECT_EQ(app_->data_dir(), data());
  EXPECT_EQ(log.find("data folder"), std::string::npos) << log;
  expect_every_path_under(data());
}

}  // namespace
}  // namespace quorvane::app
