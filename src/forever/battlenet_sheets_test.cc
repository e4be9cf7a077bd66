/*
 * Checks name_from_slug against a table, and build_battlenet_sheets against files written into a
 * temporary forever folder. The fixture writes the account list with a null fetchedAt, so its
 * savedAt decides its age. Character files get a fetchedAt of NOW minus a chosen age. Each build
 * reads the files afresh, so a test may rewrite a file and build again. Sheets are compared as
 * serialized text, which pins every field and the order of the sheets.
 */
#include "forever/battlenet_sheets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/site.h"
#include "base/json.h"
#include "forever/cache_files.h"
#include "tests/support/test_files.h"

namespace quorvane::forever {
namespace {

namespace fs = std::filesystem;

// Fixed clock for every build; the ages below count back from it.
constexpr std::uint64_t NOW = 1'800'000'000;
// Mixed case; the list carries account::hashed_key of this exact text.
constexpr std::string_view EMAIL = "Player@Example.org";

// Covers dropped empty pieces, upper-casing of the first character only, a multi-byte first
// character, one that grows when upper-cased, and an ill-formed byte.
TEST(NameFromSlugTest, Table) {
  struct Case {
    std::string slug;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"anna-maria", "Anna Maria"},
      {"--a--bC-", "A BC"},
      {"\xC3\xA9lan", "\xC3\x89lan"},  // élan
      {"\xC3\x9F"
       "a",
       "SSa"},               // ß upper-cases to two letters
      {"\xff-x", "\xff X"},  // a stray byte stays as it is
      {"", ""},
      {"---", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_from_slug(c.slug), c.name) << c.slug;
  }
}

class BattlenetSheetsTest : public ::testing::Test {
 protected:
  // Replaces the whole list file each time. Because fetchedAt is null, the cache ages the list
  // from saved_at.
  void put_list(std::string_view characters, std::string_view account_key,
                std::uint64_t saved_at = NOW) {
    test::write_text(forever_ / "account-characters.json",
                     R"({"fetchedAt":null,"savedAt":)" + std::to_string(saved_at) +
                         R"(,"account":")" + std::string(account_key) + R"(","characters":)" +
                         std::string(characters) + "}");
  }
  // The list of the account that every build asks for.
  void put_list(std::string_view characters) { put_list(characters, account::hashed_key(EMAIL)); }
  // Writes at the path the builder looks up, so the file's contents need not name the same slug.
  void put_character(std::string_view region, std::string_view slug, std::string_view text) {
    test::write_text(character_file_path(forever_, region, slug), text);
  }
  // Builds anew from the files as they stand at the time of the call.
  std::vector<std::string> sheets() {
    std::vector<std::string> out;
    for (const auto& sheet : build_battlenet_sheets(forever_, EMAIL, NOW)) {
      out.push_back(sheet::serialize_sheet(sheet));
    }
    return out;
  }
  // Names only, for the tests about order and naming.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& sheet : build_battlenet_sheets(forever_, EMAIL, NOW)) {
      out.push_back(sheet.summary.name);
    }
    return out;
  }

  test::TempDir tmp_;
  // Each test gets its own fixture and so its own temporary folder, and files never carry over
  // between tests.
  const fs::path forever_ = tmp_.path() / "archive" / "forever";
};

// A character file of the given age with the given character members.
std::string character_file(std::uint64_t age, std::string_view character,
                           std::string_view rest = R"("professions":[],"equipment":[])") {
  // The embedded slug "s" differs from every list slug; the builder finds the file by its path and
  // takes the key and fallback name from the list entry.
  return R"({"fetchedAt":)" + std::to_string(NOW - age) + R"(,"character":{"slug":"s",)" +
         std::string(character) + "}," + std::string(rest) + "}";
}

// Steps through four lists: none at all, one of another account, one aged 2,505,600 seconds (one
// past CACHE_MAX_AGE_SECS, so stale) and one aged 2,505,599 (the last accepted second). Each
// put_list replaces the previous file.
TEST_F(BattlenetSheetsTest, NoSheetsWithoutAFreshListOfThisAccount) {
  const std::string one = R"([{"region":"eu","slug":"ana","level":10}])";
  EXPECT_TRUE(sheets().empty());
  put_list(one, account::hashed_key("someone@else.org"));
  EXPECT_TRUE(sheets().empty());
  put_list(one, account::hashed_key(EMAIL), NOW - 2'505'600);
  EXPECT_TRUE(sheets().empty());
  put_list(one, account::hashed_key(EMAIL), NOW - 2'505'599);
  EXPECT_EQ(sheets().size(), 1u);
}

TEST_F(BattlenetSheetsTest, FreshFileGivesTheFullSheet) {
  // Two differently written entries for the same character give a single sheet, and the fresh file
  // supplies its level and guild.
  put_list(R"([{"region":" eu ","slug":" Ana-Maria ","level":1,"guild":{"name":"List guild"}},)"
           R"({"region":"EU","slug":"ana-maria","level":99}])");
  // Age 2,505,599 is the oldest a character file may be and still count as fresh.
  put_character(
      "eu", "ana-maria",
      character_file(
          2'505'599,
          R"("name":"Ana","surname":"Silva","level":60,"classId":8,"raceId":4,)"
          R"("averageItemLevel":400,"equippedItemLevel":412.5,"guild":{"id":1,"name":"Watch",)"
          R"("slug":"watch"})",
          R"("professions":[{"id":1,"name":"Mining","kind":"primary","tiers":[{"skill":75,)"
          R"("maxSkill":300,"recipes":[]},{"skill":10,"maxSkill":150,"recipes":[]}]},{"id":2,)"
          R"("name":"Cooking","kind":"secondary","tiers":[]}],"equipment":[{"slot":"FINGER_1",)"
          R"("itemId":5,"name":"Band","quality":"RARE"},{"slot":"HEAD","itemId":7,"name":"Cap",)"
          R"("quality":"Epic"},{"slot":"EAR","itemId":9,"name":"Odd"}])"));
  // In the expected sheet, savedAt 1797494401 is NOW - 2,505,599, and 412.5 beats the average 400.
  // Head precedes Ring by slot order, although the file lists the ring first. The EAR item has no
  // slot row, Cooking with no tiers gives no profession line, and "RARE" and "Epic" come out as 3
  // and null.
  EXPECT_EQ(
      sheets(),
      std::vector<std::string>{
          R"({"summary":{"key":"bnet:eu:ana-maria","name":"Ana Silva","level":60,"class":"MAGE",)"
          R"("race":"NightElf","sex":null,"faction":"Alliance","guild":"Watch","zone":null,)"
          R"("subzone":null,"money":null,"xp":null,"xpMax":null,"rested":null,"hardcore":false,)"
          R"("played":null,"savedAt":1797494401,"sections":[],"itemLevel":412.5,"professions":)"
          R"([{"name":"Mining","rank":75,"max":300}],"quests":[],"bagSlots":null},"gear":[{"slot":)"
          R"("Head","id":7,"name":"Cap","quality":null},{"slot":"Ring","id":5,"name":"Band",)"
          R"("quality":3}],"itemLevel":412.5,"bags":null,"bank":null,"mail":null,"quests":null,)"
          R"("professions":[{"name":"Mining","rank":75,"max":300}],"reputation":[]})"});
}

TEST_F(BattlenetSheetsTest, WithoutAFreshFileTheListEntryIsUsed) {
  // bob-stone's file is one second too old and cid's is not JSON, so both use their list entries.
  // 60.0 is not an integer and gives no level, -1 is kept, and a guild of " " gives none. The kr
  // entry, the entry without a region and the bare string give no sheet.
  put_list(R"([{"region":"us","slug":"bob-stone","level":60.0,"guild":{"name":"Keep"}},)"
           R"({"region":"us","slug":"cid","level":-1,"guild":{"name":" "}},)"
           R"({"region":"kr","slug":"kim","level":70},{"slug":"nobody"},"text"])");
  put_character("us", "bob-stone", character_file(2'505'600, R"("name":"Bob","level":60)"));
  put_character("us", "cid", "{");
  // cid, at level -1, sorts before bob-stone, which has no level; both savedAt values are NOW, the
  // list's own time.
  EXPECT_EQ(
      sheets(),
      (std::vector<std::string>{
          R"({"summary":{"key":"bnet:us:cid","name":"Cid","level":-1,"class":null,"race":null,)"
          R"("sex":null,"faction":null,"guild":null,"zone":null,"subzone":null,"money":null,)"
          R"("xp":null,"xpMax":null,"rested":null,"hardcore":false,"played":null,)"
          R"("savedAt":1800000000,"sections":[],"itemLevel":null,"professions":[],"quests":[],)"
          R"("bagSlots":null},"gear":[],"itemLevel":null,"bags":null,"bank":null,"mail":null,)"
          R"("quests":null,"professions":[],"reputation":[]})",
          R"({"summary":{"key":"bnet:us:bob-stone","name":"Bob Stone","level":null,"class":null,)"
          R"("race":null,"sex":null,"faction":null,"guild":"Keep","zone":null,"subzone":null,)"
          R"("money":null,"xp":null,"xpMax":null,"rested":null,"hardcore":false,"played":null,)"
          R"("savedAt":1800000000,"sections":[],"itemLevel":null,"professions":[],"quests":[],)"
          R"("bagSlots":null},"gear":[],"itemLevel":null,"bags":null,"bank":null,"mail":null,)"
          R"("quests":null,"professions":[],"reputation":[]})"}));
}

// All four files are fresh, at levels 9, 8, 7 and 6, so the built order matches the list order.
TEST_F(BattlenetSheetsTest, NamesUnknownIdsAndItemLevelsFromTheFile) {
  put_list(R"([{"region":"eu","slug":"a-one"},{"region":"eu","slug":"b-two"},)"
           R"({"region":"eu","slug":"c-three"},{"region":"eu","slug":"d-four"}])");
  put_character("eu", "a-one",
                character_file(0, R"("name":"Ana","surname":"","level":9,"classId":6,)"
                                  R"("raceId":9,"averageItemLevel":300)"));
  put_character("eu", "b-two",
                character_file(0, R"("name":"Ana","level":8,"classId":10,"raceId":0)"));
  put_character("eu", "c-three", character_file(0, R"("name":" ","level":7,"classId":11)"));
  put_character("eu", "d-four",
                character_file(0, R"("name":" ","surname":"Silva","level":6,"raceId":8)"));
  const auto built = build_battlenet_sheets(forever_, EMAIL, NOW);
  ASSERT_EQ(built.size(), 4u);
  struct Expected {
    std::string name;
    std::optional<std::string> class_name;
    std::optional<std::string> race;
    std::optional<std::string> faction;
    std::optional<double> item_level;
  };
  // Row by row: a surname of "" still adds a space, and class ids 6 and 10 and race ids 9 and 0
  // are unknown. A blank name falls back to the slug, but a blank name with a surname is not blank
  // as a whole. Only the first file has an item level, the average one.
  const std::vector<Expected> expected = {
      {"Ana ", std::nullopt, std::nullopt, std::nullopt, 300.0},
      {"Ana", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"C Three", "DRUID", std::nullopt, std::nullopt, std::nullopt},
      {"  Silva", std::nullopt, "Troll", "Horde", std::nullopt},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& s = built[i].summary;
    EXPECT_EQ(s.name, expected[i].name) << i;
    EXPECT_EQ(s.class_name, expected[i].class_name) << i;
    EXPECT_EQ(s.race, expected[i].race) << i;
    EXPECT_EQ(s.faction, expected[i].faction) << i;
    EXPECT_EQ(s.item_level, expected[i].item_level) << i;
    EXPECT_EQ(built[i].item_level, expected[i].item_level) << i;
  }
}

TEST_F(BattlenetSheetsTest, SortedByLevelThenName) {
  // The "B" entry gives no sheet, so four names remain; "c" has no level.
  put_list(R"([{"region":"eu","slug":"b","level":60},{"region":"eu","slug":"c"},)"
           R"({"region":"eu","slug":"a","level":60},{"region":"eu","slug":"d","level":12},)"
           R"({"region":"eu","slug":"B","level":1}])");
  // A and B share level 60 and are ordered by name, D at level 12 follows, and C, without a level,
  // comes last.
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "D", "C"}));
}

TEST_F(BattlenetSheetsTest, FreshnessBoundaryOfTheCharacterFile) {
  // The list says level 3 and the file says 60, so the level shows which source was used.
  put_list(R"([{"region":"eu","slug":"ana","level":3}])");
  struct Case {
    std::uint64_t age;
    std::int64_t level;
  };
  // One second under FRESH_SECS, then exactly FRESH_SECS.
  for (const Case& c : std::vector<Case>{{2'505'599, 60}, {2'505'600, 3}}) {
    put_character("eu", "ana", character_file(c.age, R"("name":"Ana","level":60)"));
    const auto built = build_battlenet_sheets(forever_, EMAIL, NOW);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].summary.level, c.level) << c.age;
  }
  // A fetch time in the future counts as age 0.
  test::write_text(character_file_path(forever_, "eu", "ana"),
                   R"({"fetchedAt":)" + std::to_string(NOW + 50) +
                       R"(,"character":{"slug":"ana","name":"Ana","level":60},)"
                       R"("professions":[],"equipment":[]})");
  // NOW + 50 lies after now, so age_secs answers 0 and the file counts as fresh.
  EXPECT_EQ(build_battlenet_sheets(forever_, EMAIL, NOW)[0].summary.level, 60);
}

}  // namespace
}  // namespace quorvane::forever
