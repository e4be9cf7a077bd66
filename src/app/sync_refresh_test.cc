/*
 * Checks when sightings count as shared, and how the two sync-file refreshes behave on disk.
 * SyncRefresh installs add-ons by writing their .toc files and can write a settings file before
 * start. It then either runs refresh_sync_files or search_sync_refresh to completion with
 * run_sync, or triggers the detached refresh through update_settings and polls until the kick
 * counter reaches zero. The tests read the Sync.lua files and the ledger under the data archive,
 * and confirm run_lock is free afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/test_fixture.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using testing::AppFixture;

TEST(SightingsShared, TheChoiceOrForOlderSettingsOnboarding) {
  struct Case {
    bool share;
    std::optional<bool> choice_seen;
    bool onboarded;
    bool shared;
  };
  // If share is false, nothing is shared. If the choice has been seen, share alone decides, even
  // without onboarding. If it was recorded as unseen, nothing is shared. If it is unknown,
  // onboarded decides.
  const Case cases[] = {
      {true, true, false, true},        {true, false, true, false},
      {true, std::nullopt, true, true}, {true, std::nullopt, false, false},
      {false, true, true, false},       {false, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Settings s;
    s.share_sightings = c.share;
    s.sightings_choice_seen = c.choice_seen;
    s.onboarded = c.onboarded;
    EXPECT_EQ(state::sightings_shared(s), c.shared)
        << c.share << " " << c.choice_seen.value_or(false) << " " << c.onboarded;
  }
}

class SyncRefresh : public AppFixture {
 protected:
  fs::path game() const { return dir_.path() / "game"; }
  // The ledger that the refresh job reads from the data folder's archive.
  fs::path ledger_file() const { return data() / "archive" / "sightings-sent.json"; }
  fs::path sync(std::string_view folder) const {
    return game() / "Interface" / "AddOns" / folder / "Sync.lua";
  }
  void install(std::string_view folder) {
    // A folder counts as installed once its .toc with a version line exists.
    write_text(game() / "Interface" / "AddOns" / folder / (std::string(folder) + ".toc"),
               "## Version: 1\n");
  }
  void set_game_folder() {
    std::string settings = R"({"wowPath":")" + game().string() +
                           R"(","shareSightings":true,"sightingsChoiceSeen":true})";
    write_text(settings_file(), settings);
  }
  void wait_for_detached_refreshes() {
    // Polls up to 1000 times at 5 ms, about five seconds, before asserting that every detached
    // refresh has ended.
    for (int i = 0; i < 1000 && app_->kick->detached_refreshes.load() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app_->kick->detached_refreshes.load(), 0);
  }
};

TEST_F(SyncRefresh, ARefreshWritesBothFilesUnderTheRunLock) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  set_game_folder();
  start();
  runtime_->run_sync(refresh_sync_files(*app_));
  EXPECT_TRUE(fs::exists(sync("WowQuorvane")));
  EXPECT_NE(read_text(sync("QuorvaneSearch")).find(" , share = true }"), std::string::npos);
  // Taking the lock at once shows the refresh let go of run_lock when it finished.
  EXPECT_TRUE(app_->kick->run_lock.try_lock().has_value());
}

TEST_F(SyncRefresh, AFailedJobLeavesTheFilesAndReleasesTheRunLock) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  write_text(sync("QuorvaneSearch"), "old");
  // A ledger that isn't JSON makes the job fail. Both Sync.lua files and the ledger must then be
  // left as they were.
  write_text(ledger_file(), "not json");
  set_game_folder();
  start();
  runtime_->run_sync(refresh_sync_files(*app_));
  runtime_->run_sync(search_sync_refresh(*app_));
  EXPECT_EQ(read_text(sync("QuorvaneSearch")), "old");
  EXPECT_FALSE(fs::exists(sync("WowQuorvane")));
  EXPECT_EQ(read_text(ledger_file()), "not json");
  EXPECT_TRUE(app_->kick->run_lock.try_lock().has_value());
}

TEST_F(SyncRefresh, ASettingsChangeRefreshesTheSearchFileAlone) {
  install("WowQuorvane");
  install("QuorvaneSearch");
  start();
  // Only wowPath is patched, so the detached search refresh runs alone and WowQuorvane's Sync.lua
  // is never written.
  ASSERT_TRUE(call("update_settings", R"({"patch":{"wowPath":")" + game().string() + R"("}})").ok);
  wait_for_detached_refreshes();
  // Not onboarded, and the question not yet answered: nothing is shared.
  EXPECT_NE(read_text(sync("QuorvaneSearch")).find(" , share = false }"), std::string::npos);
  EXPECT_FALSE(fs::exists(sync("WowQuorvane")));
}

TEST_F(SyncRefresh, WithoutAGameFolderNothingIsTouched) {
  start();
  runtime_->run_sync(refresh_sync_files(*app_));
  ASSERT_TRUE(call("update_settings", R"({"patch":{"onboarded":true}})").ok);
  wait_for_detached_refreshes();
  // With no folder set, neither the archive nor the game folder is created.
  EXPECT_FALSE(fs::exists(data() / "archive"));
  EXPECT_FALSE(fs::exists(game()));
}

}  // namespace
}  // namespace quorvane::app
