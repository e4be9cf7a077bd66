/*
 * Tests folder inspection. It checks the counts and JSON for a prepared game folder chosen at
 * three depths, the refusal of folders that hold no game or whose text contains a NUL, and the
 * handling of an empty folder and a folder name that is not valid UTF-8.
 */
#include "sheet/folder_inspection.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using testing::CacheFixture;
using testing::GameFolder;

TEST(InspectWowFolder, CountsWhatTheGameFolderHolds) {
  GameFolder root;
  const auto game = root.path() / "_forever_";
  // The add-on installed at the root must not count. Only the one inside the game folder, with
  // version 2.0 from its toc, is reported.
  root.install_addon();  // outside the game folder: not the game's add-on
  root.write("_forever_/Interface/AddOns/Zelvik/Zelvik_Mainline.toc", "## Version: 2.0\n");
  root.write("_forever_/WTF/Account/beta/SavedVariables/Zelvik.lua",
             "ZelvikDB = { characters = { a = {}, b = {}, c = 5 } }");
  root.write("_forever_/WTF/Account/Alpha/SavedVariables/Zelvik.lua", "ZelvikDB = {");
  root.write("_forever_/WTF/Account/Gamma/SavedVariables/Other.lua", "Other = 1");
  // Expected: three Zelvik.lua files are counted, although Alpha's does not parse. Only beta's a
  // and b count as characters, since c is a number. A folder named SavedVariables under Account is
  // not listed as an account.
  root.write("_forever_/WTF/Account/SavedVariables/SavedVariables/Zelvik.lua", "ZelvikDB = {}");

  CacheFixture f;
  // The root, the game folder and its WTF folder all resolve to the same game folder and give
  // identical JSON.
  for (const auto& chosen : {root.path(), game, game / "WTF"}) {
    SCOPED_TRACE(chosen.string());
    const auto inspection = inspect_wow_folder(f.cache, chosen.string());
    ASSERT_TRUE(inspection.has_value()) << inspection.error();
    EXPECT_EQ(base::to_json(folder_inspection_to_value(*inspection)),
              R"({"path":")" + game.string() +
                  R"(","accounts":["Alpha","Gamma","beta"],"savedFiles":3,"characters":2,)"
                  R"("addon":{"installed":true,"version":"2.0"}})");
  }
}

TEST(InspectWowFolder, RefusesFoldersThatHoldNoGame) {
  GameFolder root;
  // These names differ from "_forever_" by a missing underscore or by letter case, and a file
  // named Account.txt is not a folder, so no chosen path finds a game.
  root.write("_forever/WTF/Account/A/x", "");
  root.write("_Forever_/WTF/Account/A/x", "");
  root.write("WTF/Account.txt", "");
  CacheFixture f;
  for (const auto& chosen : {root.path(), root.path() / "WTF", root.path() / "missing"}) {
    const auto inspection = inspect_wow_folder(f.cache, chosen.string());
    ASSERT_FALSE(inspection.has_value()) << chosen;
    EXPECT_EQ(inspection.error(), NOT_A_GAME_FOLDER);
  }
}

// The system would read these paths only up to the NUL, where a real game folder (or its
// publisher's folder) stands; the text names no folder at all.
TEST(InspectWowFolder, TextHoldingNulNamesNoFolder) {
  GameFolder root;
  root.write("_forever_/WTF/Account/A/SavedVariables/Zelvik.lua", "ZelvikDB = {}");
  const auto game = root.path() / "_forever_";
  CacheFixture f;
  for (const std::string& chosen :
       {game.string() + std::string("\0junk", 5), root.path().string() + std::string("\0", 1),
        (game / "WTF").string() + std::string("\0/x", 3)}) {
    const auto inspection = inspect_wow_folder(f.cache, chosen);
    // The message is evaluated only when the assertion fails, that is when there is a value to
    // dereference and print.
    ASSERT_FALSE(inspection.has_value()) << base::to_json(folder_inspection_to_value(*inspection));
    EXPECT_EQ(inspection.error(), NOT_A_GAME_FOLDER);
  }
  // The same folder without the NUL is accepted, so the refusals above come from the NUL alone.
  ASSERT_TRUE(inspect_wow_folder(f.cache, game.string()).has_value());
}

TEST(InspectGameFolder, EmptyFolderAndDisplayText) {
  GameFolder root;
  const auto game = root.path() / "bad\xff";
  std::filesystem::create_directories(game);
  CacheFixture f;
  const FolderInspection inspection = inspect_game_folder(f.cache, game);
  // The display path has U+FFFD where the invalid byte stood.
  EXPECT_EQ(inspection.path, root.path().string() + "/bad\uFFFD");
  EXPECT_TRUE(inspection.accounts.empty());
  EXPECT_EQ(inspection.saved_files, 0u);
  EXPECT_EQ(inspection.characters, 0u);
  EXPECT_FALSE(inspection.addon.installed);
}

// The character is still found through the folder's raw bytes, although its display text is lossy.
TEST(InspectGameFolder, FolderNameThatIsNotUtf8StillFindsItsCharacters) {
  GameFolder root;
  root.write("bad\xff/WTF/Account/A/SavedVariables/Zelvik.lua",
             "ZelvikDB = { characters = { a = {} } }");
  CacheFixture f;
  EXPECT_EQ(inspect_game_folder(f.cache, root.path() / "bad\xff").characters, 1u);
}

}  // namespace
}  // namespace quorvane::sheet
