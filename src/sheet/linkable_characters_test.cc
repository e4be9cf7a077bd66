/*
 * Tests region parsing, the choice between a database's client record and a character's identity
 * for the region, which characters are listed as linkable, de-duplication and ordering across
 * databases, the add-on presence check and the folder entry point. Most databases are built from
 * Lua text with lua, passed through shared and wrapped as loaded databases. The folder tests write
 * saved files, and for the presence check an add-on, into a GameFolder and load them through a
 * CacheFixture's cache.
 */
#include "sheet/linkable_characters.h"

#include <gtest/gtest.h>

#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::CacheFixture;
using testing::GameFolder;
using testing::lua;
using testing::shared;

TEST(RegionCode, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> code;
  };
  // Unicode white space around the text is trimmed and case is ignored, but inner spaces, longer
  // texts and other regions give nothing.
  const Case cases[] = {
      {"US", "us"},         {" us ", "us"},     {"Us", "us"},          {"\u00a0eU\t", "eu"},
      {"KR", std::nullopt}, {"", std::nullopt}, {"U S", std::nullopt}, {"usa", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(region_code(c.text), c.code) << c.text;
}

TEST(CharacterRegion, ClientRecordThenIdentity) {
  struct Case {
    const char* what;
    const char* database;
    const char* character;
    std::optional<std::string> region;
  };
  // Once `client` is a map it alone decides; a `client` that is not a map, such as "x", sends the
  // lookup to the character.
  const Case cases[] = {
      {"region name", R"({ client = { regionName = "eu", region = 1 } })", "{}", "eu"},
      {"unknown region name wins over the number",
       R"({ client = { regionName = "KR", region = 1 } })", "{}", std::nullopt},
      {"? falls back to the number", R"({ client = { regionName = "?", region = 1 } })", "{}",
       "us"},
      {"empty name falls back to the number", R"({ client = { regionName = "", region = 3 } })",
       "{}", "eu"},
      {"other numbers", R"({ client = { region = 2 } })", "{}", std::nullopt},
      {"float number", R"({ client = { region = 1.0 } })", "{}", std::nullopt},
      {"a client map ignores the character's region", R"({ client = {} })",
       R"({ identity = { region = "US" } })", std::nullopt},
      {"no client map: the character's region", R"({ client = "x" })",
       R"({ identity = { region = " us " } })", "us"},
      {"no region anywhere", "{}", R"({ identity = { region = 1 } })", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(character_region(lua(c.database), lua(c.character)), c.region) << c.what;
  }
}

// `extra` is spliced inside `identity` after the surname, so it must begin with a comma; `level`
// goes in as raw Lua text, which lets a case pass "10.0".
std::string character(std::string_view name, std::string_view surname, std::string_view level,
                      std::string_view extra = "") {
  return "{ identity = { name = \"" + std::string(name) + "\", surname = \"" +
         std::string(surname) + "\"" + std::string(extra) +
         " }, progress = { level = " + std::string(level) + " } }";
}

TEST(LinkableCharacters, WhoIsListed) {
  struct Case {
    const char* what;
    std::string character;
    std::optional<LinkableCharacter> expected;
  };
  // Lower-casing covers non-ASCII letters ("ÆLFRIC" becomes "ælfric"); level 9 is under the
  // minimum of 10 and 10.0 is not an integer, so neither is listed.
  const Case cases[] = {
      {"trimmed and lower-cased", character(" Thrall ", "Ragefire", "60", R"(, guild = " Ring ")"),
       LinkableCharacter{"thrall-ragefire", "Ring", "eu"}},
      {"Unicode lower-casing", character("ÆLFRIC", "Öst", "60"),
       LinkableCharacter{"ælfric-öst", std::nullopt, "eu"}},
      {"blank guild is absent", character("A", "B", "10", R"(, guild = "  ")"),
       LinkableCharacter{"a-b", std::nullopt, "eu"}},
      {"level 9", character("A", "B", "9"), std::nullopt},
      {"level 10.0", character("A", "B", "10.0"), std::nullopt},
      {"blank surname", character("A", " ", "60"), std::nullopt},
      {"no level", R"({ identity = { name = "A", surname = "B" } })", std::nullopt},
      {"surname not a string",
       R"({ identity = { name = "A", surname = 5 }, progress = { level = 60 } })", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case sits in a database whose client region name is "eu", so each listed character has
    // region "eu".
    const Value db =
        lua(R"({ client = { regionName = "eu" }, characters = { k = )" + c.character + " } }");
    const auto list = linkable_characters({{shared(db), 0}});
    if (c.expected) {
      EXPECT_EQ(list, std::vector<LinkableCharacter>{*c.expected});
    } else {
      EXPECT_TRUE(list.empty());
    }
  }
}

TEST(LinkableCharacters, FirstAccountWinsAndListIsSorted) {
  const std::vector<wow::LoadedDb> dbs = {
      {shared(lua(R"({ client = { regionName = "US" }, characters = {
          a = )" + character("Zed", "Z", "20", R"(, guild = "First")") +
                  R"(,
          b = )" + character("Amy", "A", "20") +
                  R"( } })")),
       0},
      {shared(lua(R"({ characters = {
          c = )" + character("Zed", "Z", "60", R"(, guild = "Second", region = "US")") +
                  R"(,
          d = )" + character("Zed", "Z", "60", R"(, region = "EU")") +
                  R"( } })")),
       0},
      {shared(lua(R"({ sample = true, client = { regionName = "US" }, characters = {
          e = )" + character("Sam", "Ple", "60") +
                  R"( } })")),
       0},
  };
  // The first database's client gives "us" to "zed-z" (guild First) and "amy-a". The second has no
  // client: "c" claims ("us", "zed-z") again and is dropped, while "d" adds ("eu", "zed-z"). The
  // sample database adds nothing. Sorting puts "eu" first, then "amy-a" before "zed-z".
  EXPECT_EQ(linkable_characters(dbs), (std::vector<LinkableCharacter>{
                                          {"zed-z", std::nullopt, "eu"},
                                          {"amy-a", std::nullopt, "us"},
                                          {"zed-z", "First", "us"},
                                      }));
}

TEST(AddonDataPresent, NeedsChoiceInstallAndCharacters) {
  struct Case {
    const char* what;
    std::vector<std::string> chosen;
    bool installed;
    const char* zelvik_lua;  // nullptr: no file
    bool expected;
  };
  const char* with_character = R"(ZelvikDB = { characters = { k = {} } })";
  const char* sample = R"(ZelvikDB = { sample = true, characters = { k = {} } })";
  // The chosen id must be exactly "zelvik", so "Zelvik" fails; sample data is not excluded here,
  // unlike in the linkable list.
  const Case cases[] = {
      {"all there", {"quorvane", "zelvik"}, true, with_character, true},
      {"sample data counts", {"zelvik"}, true, sample, true},
      {"not chosen", {"quorvane", "Zelvik"}, true, with_character, false},
      {"not installed", {"zelvik"}, false, with_character, false},
      {"no characters", {"zelvik"}, true, "ZelvikDB = { characters = {} }", false},
      {"no file", {"zelvik"}, true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own folder and cache, so no load carries over from one case to the
    // next.
    GameFolder game;
    if (c.installed) game.install_addon("## Title: Zelvik\n");
    if (c.zelvik_lua != nullptr) game.write_saved("A", c.zelvik_lua);
    CacheFixture f;
    EXPECT_EQ(addon_data_present(c.chosen, f.cache, game.path().string()), c.expected);
  }
  CacheFixture f;
  // Without a folder the answer is false.
  EXPECT_FALSE(addon_data_present({"zelvik"}, f.cache, std::nullopt));
}

TEST(ListLinkableCharacters, LoadsTheFolder) {
  GameFolder game;
  // `region = 1` in the client record gives "us".
  game.write_saved("A", R"(ZelvikDB = { client = { region = 1 }, characters = {
      k = { identity = { name = "Jaina", surname = "Proud" }, progress = { level = 60 } } } })");
  CacheFixture f;
  EXPECT_EQ(list_linkable_characters(f.cache, game.path().string()),
            (std::vector<LinkableCharacter>{{"jaina-proud", std::nullopt, "us"}}));
  // No folder means an empty list.
  EXPECT_TRUE(list_linkable_characters(f.cache, std::nullopt).empty());
}

}  // namespace
}  // namespace quorvane::sheet
