/*
 * Tests the item search: match_items on one parsed Lua value, and find_item_matches end to end
 * over saved files written into a GameFolder and loaded through a CacheFixture's cache. The checks
 * cover merging per character and place, search order across accounts and characters, the
 * short-query cutoff that loads nothing, the 120-row cap, matches kept inside one link's readable
 * text, and following a rewritten file. rows_json renders a whole answer as JSON so it compares as
 * one string.
 */
#include "sheet/item_search.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::to_json;
using base::Value;
using testing::lua;

// Made readable, these become "[Iron Sword] (item 7)" and "[Oak Shield] (item 8)", as the
// expectations below show.
constexpr const char* SWORD = "|cffa335ee|Hitem:7:0|h[Iron Sword]|h|r";
constexpr const char* SHIELD = "|cff1eff00|Hitem:8:0|h[Oak Shield]|h|r";

std::string rows_json(const std::vector<ItemMatch>& rows) {
  base::List list;
  for (const ItemMatch& row : rows) list.push_back(item_match_to_value(row));
  return to_json(Value(std::move(list)));
}

TEST(MatchItems, StringsAndLinkedTables) {
  // The list holds two plain sword strings, a map with `link` and integer count 5, a shield map
  // with a float count, a string without "|Hitem:" that is skipped, and a map whose `link` is not
  // a string, so its `name` string is visited like any other link: four sword matches in all.
  const Value bags = lua(std::string(R"({ { items = { ")") + SWORD + R"(", ")" + SWORD +
                         R"(", { link = ")" + SWORD + R"(", count = 5 },
      { link = ")" + SHIELD +
                         R"(", count = 2.0 }, "[Iron Sword] without a link",
      { link = 5, name = ")" +
                         SWORD + R"(" } } } })");
  std::vector<ItemMatch> matches;
  match_items(bags, "bags", "iron sword", matches);
  ASSERT_EQ(matches.size(), 4u);
  for (const ItemMatch& m : matches) {
    EXPECT_EQ(m.item, "[Iron Sword] (item 7)");
    EXPECT_EQ(m.place, "bags");
  }
  EXPECT_EQ(matches[2].count, 5);
  matches.clear();
  match_items(bags, "bank", "shield", matches);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].count, 1);  // a float count is not an integer
}

class ItemSearch : public ::testing::Test {
 protected:
  std::vector<ItemMatch> find(std::string_view query) {
    return find_item_matches(fixture_.cache, game_.path().string(), query);
  }
  testing::GameFolder game_;
  testing::CacheFixture fixture_;
};

TEST_F(ItemSearch, MergesPerCharacterAndPlaceInSearchOrder) {
  game_.write_saved("A1", std::string(R"(ZelvikDB = { characters = {
    b = { identity = { name = "Bee" }, bank = { ")") +
                              SWORD + R"(" },
          bags = { { items = { ")" +
                              SWORD + R"(", ")" + SWORD + R"(", ")" + SWORD + R"(", ")" + SHIELD +
                              R"(" } } } },
    a = { identity = { name = "Ay" }, reagents = { { link = ")" +
                              SWORD + R"(", count = 5 } },
          bagsExtra = { ")" + SWORD +
                              R"(" } },
  } })");
  game_.write_saved("A2", std::string(R"(ZelvikDB = { characters = {
    a = { mail = { ")") + SWORD +
                              R"(" } }, c = "not a table" } })");
  // The query trims and lower-cases to "sword". A1 is read before A2, and in A1 character "a"
  // before "b"; `bagsExtra` is not a searched place. The three bag swords of "b" merge into count
  // 3, and its bags come before its bank by place order. A2's "a" has no identity, so its row is
  // named "Unknown", and "c" is not a table.
  EXPECT_EQ(
      rows_json(find("  SWORD ")),
      R"json([{"character":"Ay","count":5,"item":"[Iron Sword] (item 7)","place":"reagents"},)json"
      R"json({"character":"Bee","count":3,"item":"[Iron Sword] (item 7)","place":"bags"},)json"
      R"json({"character":"Bee","count":1,"item":"[Iron Sword] (item 7)","place":"bank"},)json"
      R"json({"character":"Unknown","count":1,"item":"[Iron Sword] (item 7)","place":"mail"}])json");
  EXPECT_TRUE(find("nothing like it").empty());
}

TEST_F(ItemSearch, ShortQueriesReadNoFile) {
  // An unreadable database would be reported by any load; a short query never loads.
  game_.write_saved("A1", "ZelvikDB = {");
  // "s" between a non-breaking and an ideographic space trims to one byte, still under the
  // two-byte minimum.
  for (const char* query : {"", "s", "   ", " \u00a0s\u3000 "}) {
    EXPECT_TRUE(find(query).empty()) << query;
  }
  // An empty cache shows that none of these queries loaded the file.
  EXPECT_TRUE(fixture_.cache.entries.empty());
  // Two bytes pass the minimum and the file is loaded, but the unreadable file still yields no
  // rows.
  EXPECT_TRUE(find("sw").empty());
}

TEST_F(ItemSearch, AnswersAtMostOneHundredTwentyRows) {
  std::string lua_text = "ZelvikDB = { characters = {";
  for (int c = 0; c < 50; ++c) {
    // Keys "c100" to "c149" all have the same width, so their key order follows c.
    lua_text += "[\"c" + std::to_string(100 + c) + "\"] = { bags = {";
    for (int i = 0; i < 3; ++i) {
      lua_text += "\"|cffffffff|Hitem:" + std::to_string(i + 1) + "|h[Sword " + std::to_string(c) +
                  "-" + std::to_string(i) + "]|h|r\",";
    }
    lua_text += "} },";
  }
  lua_text += "} }";
  game_.write_saved("A1", lua_text);
  const auto rows = find("sword");
  // All 150 links differ and would each be a row; the cap of 120 stops after 40 characters of
  // three, so the last row is "Sword 39-2".
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(rows.front().item, "[Sword 0-0] (item 1)");
  EXPECT_EQ(rows.back().item, "[Sword 39-2] (item 3)");
}

// Matches are looked for in each link's own text, never across two links read one after another.
TEST_F(ItemSearch, AMatchLiesInsideOneLink) {
  game_.write_saved("A1", R"(ZelvikDB = { characters = { c = { identity = { name = "Cy" },
      bags = { "|cffffffff|Hitem:5|h[Qq]|h|r", "|cffffffff|Hitem:6|h[5)[ Zed]|h|r",
               "|cffffffff|Hitem:7|h[Wood Wood]|h|r" } } } })");
  struct Case {
    const char* query;
    std::vector<std::string> items;
  };
  // The lower-cased texts lie end to end as "[qq] (item 5)[5)[ zed] (item 6)[wood wood] (item 7)".
  // The two empty cases match only across a link boundary, and "wood" gives one row of count 1
  // because the search resumes at the end of the link it matched.
  const Case cases[] = {
      {"5)[", {"[5)[ Zed] (item 6)"}},  // also found where "item 5)" meets the next "[5)"
      {"m 5)[5", {}},
      {"6)[wood", {}},
      {"wood", {"[Wood Wood] (item 7)"}},
      {"(ITEM", {"[Qq] (item 5)", "[5)[ Zed] (item 6)", "[Wood Wood] (item 7)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> items;
    for (const ItemMatch& match : find(c.query)) {
      EXPECT_EQ(match.character, "Cy");
      EXPECT_EQ(match.count, 1);
      items.push_back(match.item);
    }
    EXPECT_EQ(items, c.items);
  }
}

TEST_F(ItemSearch, FollowsTheFileWhenItIsSavedAgain) {
  game_.write_saved("A1", std::string(R"(ZelvikDB = { characters = { c = { bags = { ")") + SWORD +
                              R"(" } } } })");
  EXPECT_EQ(find("sword").size(), 1u);
  EXPECT_EQ(find("sword").size(), 1u);
  // After the rewrite the search follows the new file: no sword, and the two bank shields of "c",
  // which has no identity, merge into one row of count 2.
  game_.write_saved("A1", std::string(R"(ZelvikDB = { characters = { c = { bank = { ")") + SHIELD +
                              R"(", ")" + SHIELD + R"(" } } } })");
  EXPECT_TRUE(find("sword").empty());
  EXPECT_EQ(rows_json(find("shield")),
            R"json([{"character":"Unknown","count":2,"item":"[Oak Shield] (item 8)",)json"
            R"json("place":"bank"}])json");
}

}  // namespace
}  // namespace quorvane::sheet
