/*
 * Tests the addons_choose command and add_addon_to_settings on an app started by AppFixture. Each
 * test checks the reply, the settings file written to disk, the Kick signals that wake background
 * work, and the settings-changed events. A choice is normalised before it is stored: unknown ids
 * are dropped, duplicates are collapsed and the order is fixed. A choice that cannot be saved
 * leaves the in-memory settings, the signals and the events untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands.h"
#include "app/test_fixture.h"
#include "base/json.h"

namespace quorvane::app {
namespace {

using base::to_json;
using testing::AppFixture;
using testing::read_text;
using testing::write_text;

class AddonCommands : public AppFixture {};

// Worked case: ["quorvane-search","tallowmark","quorvane","quorvane","nope"] is stored as
// ["quorvane","quorvane-search"]. "tallowmark" and "nope" are dropped, the second "quorvane" is
// collapsed, and the given order is not kept.
TEST_F(AddonCommands, ChoosingStoresTheNormalisedChoiceAndWakesTheUploadsWhenItChanged) {
  start();
  auto& kick = *app_->kick;
  Reply r = call("addons_choose",
                 R"({"ids":["quorvane-search","tallowmark","quorvane","quorvane","nope"]})");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  EXPECT_EQ(to_json(*r.value.get("addons")), R"(["quorvane","quorvane-search"])");
  // The search pins the pretty-printed layout with its two-space indent, so a change to how
  // settings are formatted fails here even when the stored choice is right.
  EXPECT_NE(read_text(settings_file())
                .find("\"addons\": [\n    \"quorvane\",\n    \"quorvane-search\"\n  ]"),
            std::string::npos);
  // take() is used here and get() further down, so the later check sees only whether the second
  // call set the flag again.
  EXPECT_TRUE(kick.addons_changed.take());
  EXPECT_TRUE(kick.notify_uploads.has_pending());
  EXPECT_FALSE(kick.notify_collector.has_pending());  // no sharing choice was given
  EXPECT_EQ(events("settings-changed").size(), 1u);

  // The same choice again is saved and announced, but changes nothing the uploads care about.
  runtime_->run_sync(kick.notify_uploads.wait());
  // The same ids in another order normalise to the stored list, so the settings are saved and
  // announced again without counting as an add-on change.
  r = call("addons_choose", R"({"ids":["quorvane-search","quorvane"],"shareSightings":null})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(events("settings-changed").size(), 2u);
  EXPECT_FALSE(kick.addons_changed.get());
  EXPECT_FALSE(kick.notify_uploads.has_pending());

  // An empty list is accepted and stored as empty, not replaced by defaults, and it counts as a
  // change.
  r = call("addons_choose", R"({"ids":[]})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(*r.value.get("addons")), "[]");
  EXPECT_TRUE(kick.addons_changed.take());
}

// The search add-on's toc makes it installed in the chosen game folder, so a sharing choice
// rewrites its Sync.lua and marks the choice as seen.
TEST_F(AddonCommands, ASharingChoiceIsStoredAsSeenAndRefreshesTheSearchFile) {
  const std::filesystem::path game = dir_.path() / "game";
  write_text(game / "Interface" / "AddOns" / "QuorvaneSearch" / "QuorvaneSearch.toc",
             "## Version: 1\n");
  write_text(settings_file(), R"({"wowPath":")" + game.string() + R"(","onboarded":true})");
  start();
  Reply r = call("addons_choose", R"({"ids":["zelvik"],"shareSightings":false})");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  EXPECT_EQ(to_json(*r.value.get("shareSightings")), "false");
  EXPECT_EQ(to_json(*r.value.get("sightingsChoiceSeen")), "true");
  EXPECT_TRUE(app_->kick->notify_collector.has_pending());
  // The file refresh runs detached, so the test polls for up to 1000 × 5 ms = 5 s until
  // detached_refreshes falls to zero before reading Sync.lua.
  for (int i = 0; i < 1000 && app_->kick->detached_refreshes.load() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(read_text(game / "Interface" / "AddOns" / "QuorvaneSearch" / "Sync.lua")
                .find(" , share = false }"),
            std::string::npos);
}

TEST_F(AddonCommands, AChoiceThatCannotBeSavedChangesNothing) {
  start();
  // A folder at the settings path makes the save fail.
  std::filesystem::create_directories(settings_file());  // a folder stands where the file goes
  Reply r = call("addons_choose", R"({"ids":["zelvik"],"shareSightings":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(to_json(r.value), "\"Couldn't save your settings.\"");
  // The default choice is still in memory: a failed save changes nothing, announces nothing, kicks
  // nothing and starts no detached refresh.
  EXPECT_EQ(app_->state->settings.snapshot().addons,
            (std::vector<std::string>{"quorvane", "zelvik", "quorvane-search"}));
  EXPECT_TRUE(events("settings-changed").empty());
  EXPECT_FALSE(app_->kick->notify_collector.has_pending());
  EXPECT_FALSE(app_->kick->addons_changed.get());
  EXPECT_EQ(app_->kick->detached_refreshes.load(), 0);
}

// The catalogue has four rows. Without a game folder none is installed and each version is null,
// and the fourth row reports itself unavailable.
TEST_F(AddonCommands, StatusWithoutAGameFolderListsTheCatalogue) {
  start();
  Reply r = call("addons_status");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  ASSERT_EQ(r.value.as_list().size(), 4u);
  for (const base::Value& row : r.value.as_list()) {
    EXPECT_EQ(to_json(*row.get("installed")), "false");
    EXPECT_TRUE(row.get("version")->is_null());
  }
  EXPECT_EQ(to_json(*r.value.as_list()[3].get("available")), "false");
}

// Adding "quorvane" to ["zelvik"] gives ["quorvane","zelvik"] in normalised order. Adding
// "tallowmark" still returns saved settings, but the choice is unchanged.
TEST_F(AddonCommands, AddingAnInstalledAddOnKeepsTheChoiceNormalised) {
  start();
  ASSERT_TRUE(call("addons_choose", R"({"ids":["zelvik"]})").ok);
  auto saved = add_addon_to_settings(*app_, "quorvane");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->addons, (std::vector<std::string>{"quorvane", "zelvik"}));
  saved = add_addon_to_settings(*app_, "tallowmark");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->addons, (std::vector<std::string>{"quorvane", "zelvik"}));
}

}  // namespace
}  // namespace quorvane::app
