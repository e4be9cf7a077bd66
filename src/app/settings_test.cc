/*
 * Tests the settings file format, the patch rules and SettingsStore. Fixed expected strings pin
 * the exact key order and layout of both the file text and the compact form. Table cases check
 * which file texts are accepted and which patches are refused, with which message. Store cases
 * check that a failed save changes nothing and that the game-folder checks work without a config
 * folder.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/test_fixture.h"
#include "base/json.h"

namespace quorvane::app {
namespace {

using testing::json;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(SettingsFile, DefaultsAreWrittenInTheirExactForm) {
  Settings s = default_settings();
  s.models["openai"] = "gpt-x";
  s.models["anthropic"] = "claude-y";  // set second, written first
  // These are the defaults themselves: three addons, sharing on, and the sharing question not
  // seen. The models map comes out sorted by key.
  EXPECT_EQ(settings_to_file_text(s),
            "{\n"
            "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
            "  \"wowPath\": null,\n"
            "  \"onboarded\": false,\n"
            "  \"selectedCharacter\": null,\n"
            "  \"aiProvider\": null,\n"
            "  \"models\": {\n"
            "    \"anthropic\": \"claude-y\",\n"
            "    \"openai\": \"gpt-x\"\n"
            "  },\n"
            "  \"planNoticeSeen\": false,\n"
            "  \"addons\": [\n"
            "    \"quorvane\",\n"
            "    \"zelvik\",\n"
            "    \"quorvane-search\"\n"
            "  ],\n"
            "  \"shareSightings\": true,\n"
            "  \"sightingsChoiceSeen\": false\n"
            "}");
  EXPECT_EQ(settings_to_json(default_settings()),
            R"({"hotkey":"CommandOrControl+Shift+Space","wowPath":null,"onboarded":false,)"
            R"("selectedCharacter":null,"aiProvider":null,"models":{},"planNoticeSeen":false,)"
            R"("addons":["quorvane","zelvik","quorvane-search"],"shareSightings":true,)"
            R"("sightingsChoiceSeen":false})");
}

TEST(SettingsFile, ReadingFollowsTheStrictRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Unknown keys and surrounding whitespace are accepted. Null for models or hotkey, a non-string
  // addon, a duplicate key, text after the object, a wrong-typed flag or path, and a non-object
  // all fail.
  const Case cases[] = {
      {R"({"hotkey": "F9"})", true},
      {R"({"hotkey": "F9", "unknown": [1, 2]})", true},
      {R"(  {"onboarded": true}  )", true},
      {R"({"models": null})", false},
      {R"({"addons": ["zelvik", 3]})", false},
      {R"({"hotkey": null})", false},
      {R"({"hotkey": "a", "hotkey": "b"})", false},
      {R"({"onboarded": true} x)", false},
      {R"({"sightingsChoiceSeen": "yes"})", false},
      {R"([])", false},
      {R"({"wowPath": 5})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_from_json(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(SettingsFile, MissingKeysOfAnOlderFileTakeTheirOldValues) {
  auto s = settings_from_json(R"({"hotkey": "F9"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hotkey, "F9");
  // These older-file values differ from the defaults pinned in the first test.
  EXPECT_EQ(s->addons, std::vector<std::string>{"zelvik"});
  EXPECT_EQ(s->sightings_choice_seen, std::nullopt);
  EXPECT_TRUE(s->share_sightings);
  EXPECT_FALSE(s->onboarded);
  // An unknown sharing choice is written as null, so it survives a save and a reload.
  EXPECT_EQ(base::to_json(settings_to_value(*s)),
            R"({"hotkey":"F9","wowPath":null,"onboarded":false,"selectedCharacter":null,)"
            R"("aiProvider":null,"models":{},"planNoticeSeen":false,"addons":["zelvik"],)"
            R"("shareSightings":true,"sightingsChoiceSeen":null})");
}

TEST(SettingsFile, LoadFallsBackToDefaultsAndLeavesADamagedFileAlone) {
  TempDir dir;
  auto path = dir.path() / "settings.json";
  // A file that does not exist yet gives the defaults.
  EXPECT_EQ(load_settings(path), default_settings());
  EXPECT_EQ(load_settings(std::nullopt), default_settings());
  write_text(path, R"({"models": null})");
  EXPECT_EQ(load_settings(path), default_settings());
  // Loading never rewrites a damaged file.
  EXPECT_EQ(read_text(path), R"({"models": null})");
}

// The settings file is ours: a link in its place is not followed, and a FIFO is refused at once.
TEST(SettingsFile, ALinkOrAFifoInItsPlaceGivesTheDefaults) {
  TempDir dir;
  const auto real = dir.path() / "elsewhere.json";
  write_text(real, R"({"onboarded": true})");
  // The target must first read as non-default, so that getting the defaults through the link shows
  // the link was refused.
  ASSERT_NE(load_settings(real), default_settings());
  std::filesystem::create_symlink(real, dir.path() / "settings.json");
  EXPECT_EQ(load_settings(dir.path() / "settings.json"), default_settings());

  const auto fifo = dir.path() / "fifo" / "settings.json";
  ASSERT_TRUE(test::make_fifo(fifo));
  // returns_within guards against a read that blocks while waiting for a FIFO writer; the load
  // must give the defaults within five seconds.
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(5), {fifo},
                                   [&] { EXPECT_EQ(load_settings(fifo), default_settings()); }));
}

TEST(SettingsPatchRules, ApplyInOrder) {
  struct Case {
    const char* name;
    bool onboarded_before;
    std::optional<bool> choice_before;
    const char* patch;
    bool onboarded_after;
    std::optional<bool> choice_after;
  };
  // With no stored choice, onboarding copies the flag as it was before the patch. A sharing answer
  // in the same patch forces the choice true. A null onboarded changes nothing, and a stored
  // choice is kept.
  const Case cases[] = {
      {"onboarding an old file copies the old flag", false, std::nullopt, R"({"onboarded": true})",
       true, false},
      {"already onboarded old file", true, std::nullopt, R"({"onboarded": true})", true, true},
      {"sharing answer marks the question seen", false, std::nullopt,
       R"({"onboarded": true, "shareSightings": false})", true, true},
      {"null onboarded changes nothing", false, std::nullopt, R"({"onboarded": null})", false,
       std::nullopt},
      {"a known answer stays", false, false, R"({"onboarded": true})", true, false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.onboarded = c.onboarded_before;
    s.sightings_choice_seen = c.choice_before;
    auto patch = parse_settings_patch(json(c.patch));
    ASSERT_TRUE(patch) << c.name;
    apply_patch_rules(s, *patch);
    EXPECT_EQ(s.onboarded, c.onboarded_after) << c.name;
    EXPECT_EQ(s.sightings_choice_seen, c.choice_after) << c.name;
  }
}

TEST(SettingsPatchRules, TextFieldsAreThreeWay) {
  Settings s;
  s.wow_path = "/games/wow";
  s.selected_character = "Thrall";
  // A patch with only a flag leaves both text fields as they were.
  auto keep = parse_settings_patch(json(R"({"planNoticeSeen": true})"));
  apply_patch_rules(s, *keep);
  EXPECT_EQ(s.wow_path, "/games/wow");
  EXPECT_TRUE(s.plan_notice_seen);
  // Null clears the path, while text replaces the character.
  auto clear = parse_settings_patch(json(R"({"wowPath": null, "selectedCharacter": "Jaina"})"));
  apply_patch_rules(s, *clear);
  EXPECT_EQ(s.wow_path, std::nullopt);
  EXPECT_EQ(s.selected_character, "Jaina");
}

TEST(SettingsPatchRules, InvalidPatchesAreRefusedWhole) {
  struct Case {
    const char* patch;
    const char* error;
  };
  const Case cases[] = {
      {R"({"shareSightings": true, "shareSightings": false})", "duplicate field `shareSightings`"},
      {R"({"wowPath": 5})", "invalid type for `wowPath`, expected a string or null"},
      {R"({"onboarded": "yes"})", "invalid type for `onboarded`, expected a boolean"},
      {R"([true])", "invalid type: expected a settings patch object"},
  };
  for (const auto& c : cases) {
    auto patch = parse_settings_patch(json(c.patch));
    ASSERT_FALSE(patch) << c.patch;
    EXPECT_EQ(patch.error(), c.error);
  }
  // Keys outside the patch are skipped before the duplicate check, so even duplicated ones pass.
  EXPECT_TRUE(parse_settings_patch(json(R"({"other": 1, "other": 2})")));
}

TEST(SettingsStoreTest, AFailedSaveChangesNothingAndAnnouncesNothing) {
  TempDir dir;
  auto path = dir.path() / "settings.json";
  // A folder in the file's place makes the atomic write fail.
  std::filesystem::create_directories(path);  // a folder where the file should be
  SettingsStore store(default_settings(), path);
  int announced = 0;
  store.set_announce([&](const Settings&) { ++announced; });
  auto result = store.change([](Settings& s) { s.onboarded = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Couldn't save your settings.");
  // The record keeps its old value after the failed save.
  EXPECT_FALSE(store.snapshot().onboarded);
  EXPECT_EQ(announced, 0);
}

TEST(SettingsStoreTest, WithoutAConfigFolderEverySaveFails) {
  SettingsStore store(default_settings(), std::nullopt);
  auto result = store.change([](Settings& s) { s.onboarded = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Couldn't save your settings.");
  // Even without a config folder, the store answers reads; with no folder set, require_game_folder
  // returns the choose-folder message.
  EXPECT_EQ(store.require_game_folder().error(),
            "Choose your World of Warcraft folder in Quorvane first.");
}

// Empty text names a usable path, so only a missing folder, not an empty one, gives the error.
TEST(SettingsStoreTest, AnEmptyGameFolderCountsAsSet) {
  Settings s;
  s.wow_path = "";
  SettingsStore store(s, std::nullopt);
  EXPECT_EQ(store.require_game_folder().value(), "");
}

}  // namespace
}  // namespace quorvane::app
