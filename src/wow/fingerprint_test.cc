/*
 * Tests that wow_data_fingerprint changes only with the listing and metadata of the watched
 * SavedVariables and add-on .toc files, and which entries addon_toc_files picks. lay_out_game
 * builds the same game folder with fixed modification times every time, so a case's before and
 * after fingerprints differ only by that case's own change.
 */
#include "wow/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wow/game_folder_fixture.h"
#include "wow/layout.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using testing::saved_variables;
using testing::set_mtime;

// A fixed base for modification times, in Unix seconds; files get small offsets from it so their
// order is known.
constexpr std::int64_t T = 1'700'000'000;

// Two accounts with the character add-on's data, one with the collector's, and two of the four
// watched add-ons installed.
void lay_out_game(const fs::path& game) {
  testing::put_file(saved_variables(game, "A"), "Zelvik = {}");
  testing::put_file(saved_variables(game, "B"), "Zelvik = {}");
  testing::put_file(saved_variables(game, "A", "WowQuorvane.lua"), "WowQuorvane = {}");
  testing::put_file(saved_variables(game, "A", "Other.lua"), "Other = {}");
  testing::put_file(addons_dir(game) / "Zelvik" / "Zelvik.toc", "## Version: 1.0\n");
  testing::put_file(addons_dir(game) / "Zelvik" / "Zelvik.lua", "-- code\n");
  testing::put_file(addons_dir(game) / "WowQuorvane" / "WowQuorvane.toc", "## Version: 2.0\n");
  testing::put_file(addons_dir(game) / "Other" / "Other.toc", "## Version: 3.0\n");
  // Times are set rather than left to the clock: B's Zelvik.lua at T+30 is the newest watched
  // save, while Other.lua at T+99 is later but not watched.
  set_mtime(saved_variables(game, "A"), T + 10);
  set_mtime(saved_variables(game, "B"), T + 30);
  set_mtime(saved_variables(game, "A", "WowQuorvane.lua"), T + 20);
  set_mtime(saved_variables(game, "A", "Other.lua"), T + 99);
  set_mtime(addons_dir(game) / "Zelvik" / "Zelvik.toc", T);
  set_mtime(addons_dir(game) / "WowQuorvane" / "WowQuorvane.toc", T);
}

TEST(WowDataFingerprint, SummarisesTheWatchedSavedFiles) {
  testing::TempDir dir;
  lay_out_game(dir.path());
  const WowDataFingerprint fp = wow_data_fingerprint(dir.path());
  EXPECT_TRUE(fp.found);
  EXPECT_EQ(fp.newest_save, static_cast<std::uint64_t>(T + 30));  // Other.lua is not watched
  // Nothing changed in between, so a second pass gives an equal fingerprint.
  EXPECT_EQ(wow_data_fingerprint(dir.path()), fp);
}

// No watched file is found, yet both hashes differ from 0, which stands for no folder at all.
TEST(WowDataFingerprint, AFolderWithoutFilesStillHashesToNonZero) {
  testing::TempDir dir;
  const WowDataFingerprint fp = wow_data_fingerprint(dir.path());
  EXPECT_FALSE(fp.found);
  EXPECT_NE(fp.saved_hash, 0u);
  EXPECT_NE(fp.toc_hash, 0u);
}

TEST(WowDataFingerprint, ChangesOnlyWithTheWatchedMetadata) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> change;
    bool saved_changes;
    bool toc_changes;
  };
  const std::vector<Case> cases = {
      {"rewritten with the same length and time: contents are never read",
       [](const fs::path& g) {
         // Same eleven bytes as "Zelvik = {}" and the time is set back, so only the contents
         // differ, and those are never read.
         testing::put_file(saved_variables(g, "A"), "Zelvik = []");
         set_mtime(saved_variables(g, "A"), T + 10);
       },
       false, false},
      {"saved again within the same second",
       [](const fs::path& g) { set_mtime(saved_variables(g, "A"), T + 10, 500); }, true, false},
      {"saved with another length",
       [](const fs::path& g) {
         testing::put_file(saved_variables(g, "B"), "Zelvik = { x = 1 }");
         set_mtime(saved_variables(g, "B"), T + 30);
       },
       true, false},
      {"the collector's data in another account",
       [](const fs::path& g) {
         // An empty file still counts: its path and metadata enter the hash even with size 0.
         testing::put_file(saved_variables(g, "B", "WowQuorvane.lua"), "");
         set_mtime(saved_variables(g, "B", "WowQuorvane.lua"), T);
       },
       true, false},
      {"the search add-on's data",
       [](const fs::path& g) {
         testing::put_file(saved_variables(g, "C", "QuorvaneSearch.lua"), "");
       },
       true, false},
      {"an unrelated add-on's data",
       [](const fs::path& g) { set_mtime(saved_variables(g, "A", "Other.lua"), T + 500); }, false,
       false},
      {"a watched .toc updated",
       [](const fs::path& g) { set_mtime(addons_dir(g) / "Zelvik" / "Zelvik.toc", T + 1); }, false,
       true},
      {"a second .toc of a watched add-on",
       [](const fs::path& g) {
         // Any name that starts with the folder name and ends with ".toc" is watched, so a second
         // .toc joins the hash.
         testing::put_file(addons_dir(g) / "WowQuorvane" / "WowQuorvane_Mainline.toc", "");
       },
       false, true},
      {"the fourth watched add-on installed",
       [](const fs::path& g) {
         testing::put_file(addons_dir(g) / "Tallowmark" / "Tallowmark.toc", "");
       },
       false, true},
      {"an unrelated add-on's .toc",
       [](const fs::path& g) { set_mtime(addons_dir(g) / "Other" / "Other.toc", T + 7); }, false,
       false},
      {"a watched add-on's other files",
       [](const fs::path& g) {
         // None of these match: .lua is no .toc, "zelvik" and ".TOC" differ in case, and "Readme"
         // lacks the folder name.
         testing::put_file(addons_dir(g) / "Zelvik" / "Zelvik.lua", "-- new code\n");
         testing::put_file(addons_dir(g) / "Zelvik" / "zelvik.toc", "");
         testing::put_file(addons_dir(g) / "Zelvik" / "Zelvik.TOC", "");
         testing::put_file(addons_dir(g) / "Zelvik" / "Readme.toc", "");
       },
       false, false},
  };
  // Each case gets a fresh folder, so changes from earlier cases don't pile up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    lay_out_game(dir.path());
    const WowDataFingerprint before = wow_data_fingerprint(dir.path());
    c.change(dir.path());
    const WowDataFingerprint after = wow_data_fingerprint(dir.path());
    EXPECT_EQ(after.saved_hash != before.saved_hash, c.saved_changes);
    EXPECT_EQ(after.toc_hash != before.toc_hash, c.toc_changes);
  }
}

TEST(AddonTocFiles, TakesEveryMatchingEntryInPathOrder) {
  testing::TempDir dir;
  const fs::path folder = addons_dir(dir.path()) / "Zelvik";
  testing::put_file(folder / "Zelvik_Vanilla.toc", "");
  testing::put_file(folder / "Zelvik.toc", "");
  testing::make_dirs(folder / "Zelvik_Folder.toc");  // not tested for being a file
  // ".toc.bak" does not end with ".toc".
  testing::put_file(folder / "Zelvik.toc.bak", "");
  testing::put_file(folder / std::string("Zelvik\xff.toc"), "");  // not valid text
  // Path order puts "Zelvik.toc" before "Zelvik_Folder.toc" because '.' sorts before '_'.
  const std::vector<fs::path> expected = {folder / "Zelvik.toc", folder / "Zelvik_Folder.toc",
                                          folder / "Zelvik_Vanilla.toc"};
  EXPECT_EQ(addon_toc_files(dir.path(), "Zelvik"), expected);
  // A missing add-on folder gives an empty list rather than an error.
  EXPECT_TRUE(addon_toc_files(dir.path(), "Tallowmark").empty());
}

}  // namespace
}  // namespace quorvane::wow
