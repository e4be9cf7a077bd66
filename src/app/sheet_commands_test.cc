/*
 * Drives the game-data commands through AppFixture::call against a saved-variables file written
 * into a temporary game folder. SheetCommands starts the app in SetUp, so each test begins with no
 * game folder until choose_game_folder writes the file and patches wowPath through
 * update_settings. Replies are compared as JSON text: exactly, by prefix, or against the sheet
 * serializers run over the same addon_db_cache the commands read. FolderHoldingNul lays files out
 * before start, so a folder text carrying a NUL can be checked both when it comes from a patch and
 * when it comes from the settings file.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/test_fixture.h"
#include "sheet/character_sheet.h"
#include "sheet/local_characters.h"

namespace quorvane::app {
namespace {

using base::to_json;
using testing::AppFixture;
using testing::write_text;

// One character keyed "Zel-Realm" with identity, money, one bag holding one item link, and a seen
// section. The cases below expect money to be answered, seen to be refused as private, and the bag
// item to be found.
constexpr const char* ZELVIK = R"(ZelvikDB = { characters = {
  ["Zel-Realm"] = {
    identity = { name = "Zel" },
    money = 250,
    bags = { { size = 16, items = { "|cffa335ee|Hitem:7:0|h[Iron Sword]|h|r" } } },
    seen = { _last = 1700000000 },
  },
} })";

class SheetCommands : public AppFixture {
 protected:
  void SetUp() override { start(); }

  // The saved-variables file goes under WTF/Account/ACC/SavedVariables below this folder, which is
  // where the commands look once wowPath points here.
  std::filesystem::path game() const { return dir_.path() / "World of Warcraft" / "_forever_"; }

  void choose_game_folder() {
    write_text(game() / "WTF/Account/ACC/SavedVariables/Zelvik.lua", ZELVIK);
    // The path is JSON-encoded through to_json, so backslashes or quotes in a temporary path stay
    // valid inside the patch text.
    const std::string patch = to_json(base::Value(base::Map{{"wowPath", game().string()}}));
    // An ASSERT inside a void helper returns only from the helper, so a refused patch is reported
    // but the calling test still runs on.
    ASSERT_TRUE(call("update_settings", R"({"patch": )" + patch + "}").ok);
  }
};

// With no folder chosen, every game-data command fails with the same text, and the empty cache
// shows that none of them read a file.
TEST_F(SheetCommands, WithoutAGameFolderEachAsksForOne) {
  const std::pair<const char*, const char*> calls[] = {
      {"wow_character", R"({"key": "Zel-Realm"})"},
      {"wow_sheet", R"({"key": "Zel-Realm"})"},
      {"wow_section", R"({"key": "Zel-Realm", "section": "bags"})"},
      {"wow_find_item", R"({"query": "sword"})"},
  };
  for (const auto& [name, args] : calls) {
    Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, base::Value("Choose your World of Warcraft folder in Quorvane first."))
        << name;
  }
  EXPECT_TRUE(app_->state->addon_db_cache->entries.empty());
}

TEST_F(SheetCommands, AnswersFromTheChosenFolder) {
  choose_game_folder();
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string expected;  // the JSON of the answer, or a prefix of it ending in '…'
  };
  // In the wow_character overview only identity and money appear, bags is offered under
  // moreSections, and seen shows up in neither.
  const Case cases[] = {
      {"wow_sheet", R"({"key": "Zel-Realm"})", true,
       R"({"summary":{"key":"Zel-Realm","name":"Zel",…)"},
      {"wow_sheet", R"({"key": "Nobody"})", false, R"("That character has no saved data.")"},
      {"wow_character", R"({"key": "Zel-Realm"})", true,
       R"({"moreSections":["bags"],"name":"Zel","overview":{"identity":{"name":"Zel"},"money":250},"savedMinutesAgo":…)"},
      {"wow_section", R"({"key": "Zel-Realm", "section": "money"})", true, "250"},
      {"wow_section", R"({"key": "Zel-Realm", "section": "seen"})", false,
       R"("That section is private.")"},
      {"wow_section", R"({"key": "Nobody", "section": "seen"})", false,
       R"("That character has no saved data.")"},
      {"wow_find_item", R"({"query": "Sword"})", true,
       R"json([{"character":"Zel","count":1,"item":"[Iron Sword] (item 7)","place":"bags"}])json"},
      {"wow_find_item", R"({"query": "x"})", true, "[]"},
  };
  for (const Case& c : cases) {
    Reply r = call(c.name, c.args);
    // On a mismatch, the reply's JSON is printed with the command and its arguments.
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args << ": " << to_json(r.value);
    const std::string answer = to_json(r.value);
    // The ellipsis is multi-byte (three bytes in UTF-8), so the byte count to strip is taken from
    // a std::string instead of assumed to be one.
    if (c.expected.ends_with("…")) {
      const std::string prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_TRUE(answer.starts_with(prefix)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name << " " << c.args;
    }
  }
}

// The command's reply must equal serialize_sheet run directly over the same cache. The bags
// fragment shows the item link turned into id 7, the name, count 1 and quality 4, with bank null
// because the fixture has none.
TEST_F(SheetCommands, SheetRepliesMatchTheSerializer) {
  choose_game_folder();
  Reply r = call("wow_sheet", R"({"key": "Zel-Realm"})");
  ASSERT_TRUE(r.ok);
  auto sheet =
      sheet::build_character_sheet(*app_->state->addon_db_cache, game().string(), "Zel-Realm");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(to_json(r.value), sheet::serialize_sheet(*sheet));
  EXPECT_NE(to_json(r.value).find(
                R"(,"bags":[{"id":7,"name":"Iron Sword","count":1,"quality":4}],"bank":null,)"),
            std::string::npos);
}

// Opening a sheet again reads no file while the saved data is unchanged; a new save is read.
TEST_F(SheetCommands, SheetOpenedAgainIsAnsweredFromTheCache) {
  std::atomic<int> reads = 0;
  // The hook is installed before the folder is chosen, so any read caused by choosing it is
  // already counted in `before`.
  app_->state->addon_db_cache->after_read = [&reads](const std::filesystem::path&) { ++reads; };
  choose_game_folder();
  const int before = reads.load();
  const Reply first = call("wow_sheet", R"({"key": "Zel-Realm"})");
  ASSERT_TRUE(first.ok);
  const int after_first = reads.load();
  const Reply again = call("wow_sheet", R"({"key": "Zel-Realm"})");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(reads.load(), after_first);
  EXPECT_EQ(to_json(again.value), to_json(first.value));
  // At most one read for the first open: zero if choosing the folder had already filled the cache
  // for this file.
  EXPECT_LE(after_first - before, 1);

  std::string saved = ZELVIK;
  // The 11 characters are exactly "money = 250". Rewriting them as "money = 2500" changes the
  // file, so exactly one more read is expected and the new amount must appear.
  saved.replace(saved.find("money = 250"), 11, "money = 2500");
  write_text(game() / "WTF/Account/ACC/SavedVariables/Zelvik.lua", saved);
  const Reply changed = call("wow_sheet", R"({"key": "Zel-Realm"})");
  ASSERT_TRUE(changed.ok);
  EXPECT_EQ(reads.load(), after_first + 1);
  EXPECT_NE(to_json(changed.value).find(R"("money":2500)"), std::string::npos);
}

// The list is asked for twice, and the second answer must match the serializer as well.
TEST_F(SheetCommands, CharacterListRepliesMatchTheSerializer) {
  choose_game_folder();
  const Reply first = call("wow_characters");
  const Reply cached = call("wow_characters");
  ASSERT_TRUE(first.ok);
  const std::string expected = sheet::serialize_local_characters(
      sheet::load_characters(*app_->state->addon_db_cache, game().string()));
  EXPECT_EQ(to_json(first.value), expected);
  EXPECT_EQ(to_json(cached.value), expected);
  EXPECT_NE(expected.find(R"("characters":[{"key":"Zel-Realm","name":"Zel",)"), std::string::npos);
}

// Game-folder work whose closure holds texts (a g++ 12 coroutine fault destroyed them twice).
TEST_F(SheetCommands, FolderCommandsWithTextsInTheirWorkReply) {
  choose_game_folder();
  // The path argument is JSON-encoded the same way as the wowPath patch.
  EXPECT_TRUE(call("wow_inspect", to_json(base::Value(base::Map{{"path", game().string()}}))).ok);
  EXPECT_TRUE(call("wow_characters").ok);
}

// The system would read the path only up to the NUL, where a real game folder (or the folder
// holding it) stands; the command must answer that the folder holds no game, not inspect the
// shorter path.
TEST_F(SheetCommands, InspectRefusesAPathHoldingNul) {
  // The file is written, but no folder is chosen, so only wow_inspect's own path argument is in
  // play.
  write_text(game() / "WTF/Account/ACC/SavedVariables/Zelvik.lua", ZELVIK);
  // The first path is the game folder followed by NUL and "junk" (5 bytes). The second is its
  // parent followed by a lone NUL. The length-taking std::string constructor is needed because a
  // plain literal would end at the NUL.
  for (const std::string& path : {game().string() + std::string("\0junk", 5),
                                  game().parent_path().string() + std::string("\0", 1)}) {
    Reply r = call("wow_inspect", to_json(base::Value(base::Map{{"path", path}})));
    EXPECT_FALSE(r.ok) << to_json(r.value);
    EXPECT_EQ(
        r.value,
        base::Value("WoW: Forever isn't in that folder. Choose your World of Warcraft folder."));
  }
  // The same folder without the NUL is accepted, so the refusals above come from the NUL alone.
  EXPECT_TRUE(call("wow_inspect", to_json(base::Value(base::Map{{"path", game().string()}}))).ok);
}

// A stored game folder whose text holds a NUL is kept as given but is no usable folder: the
// commands answer as they do without one, never from the shorter path, whether the folder came
// from a patch or from the settings file.
class FolderHoldingNul : public AppFixture {
 protected:
  std::filesystem::path game() const { return dir_.path() / "Game"; }
  // The real game path with five extra bytes, a NUL and "junk", appended.
  std::string folder() const { return game().string() + std::string("\0junk", 5); }

  void lay_out_game() {
    write_text(game() / "WTF/Account/ACC/SavedVariables/Zelvik.lua", ZELVIK);
    // Where the screenshot search would look if the path were cut at the NUL.
    write_text(game() / "shot.png", "png");
  }

  // game_folder() yields nothing while the snapshot keeps the raw text. The character list comes
  // back with every field empty, and the screenshot lookup answers null even though shot.png sits
  // under the cut-off path.
  void expect_no_usable_folder() {
    EXPECT_EQ(app_->state->settings.game_folder(), std::nullopt);
    EXPECT_EQ(*app_->state->settings.snapshot().wow_path, folder());
    const Reply sheet = call("wow_sheet", R"({"key": "Zel-Realm"})");
    EXPECT_FALSE(sheet.ok);
    EXPECT_EQ(sheet.value, base::Value("Choose your World of Warcraft folder in Quorvane first."));
    const Reply characters = call("wow_characters");
    ASSERT_TRUE(characters.ok);
    EXPECT_EQ(to_json(characters.value),
              R"({"folder":null,"files":0,"characters":[],"problem":null,"sample":false,)"
              R"("addon":null})");
    const Reply shot = call("wow_latest_screenshot", R"({"maxAgeSecs": 60})");
    ASSERT_TRUE(shot.ok);
    EXPECT_TRUE(shot.value.is_null()) << to_json(shot.value);
  }
};

// The game is laid out before start, and the folder then arrives through an update_settings patch.
TEST_F(FolderHoldingNul, FromAPatchIsKeptButIsNoFolder) {
  lay_out_game();
  start();
  const base::Value args = base::Map{{"patch", base::Map{{"wowPath", folder()}}}};
  Reply r = call("update_settings", to_json(args));
  ASSERT_TRUE(r.ok) << to_json(r.value);
  // The reply echoes the stored wowPath with the NUL still in it.
  EXPECT_EQ(*r.value.get_string("wowPath"), folder());
  expect_no_usable_folder();
}

TEST_F(FolderHoldingNul, FromTheSettingsFileIsKeptButIsNoFolder) {
  lay_out_game();
  // The settings file is written before start, so setup loads the NUL-carrying path from disk.
  write_text(settings_file(), to_json(base::Value(base::Map{{"wowPath", folder()}})));
  start();
  expect_no_usable_folder();
}

// The dispatcher checks arguments against the table. A missing section and a numeric query are
// both refused.
TEST_F(SheetCommands, MissingArgumentsAreRefusedBeforeRunning) {
  EXPECT_FALSE(call("wow_section", R"({"key": "Zel-Realm"})").ok);
  EXPECT_FALSE(call("wow_find_item", R"({"query": 5})").ok);
}

}  // namespace
}  // namespace quorvane::app
