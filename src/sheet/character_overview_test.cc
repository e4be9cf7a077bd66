/*
 * Tests the overview and single-section answers against one saved-variables file in a temporary
 * game folder, with the fixture's clock set. The file holds one full character, with private keys
 * and a bag, and one character whose value is a string, so the cases cover redaction, section
 * splitting, minute rounding, errors and the size budget.
 */
#include "sheet/character_overview.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sheet/character_sheet.h"
#include "sheet/test_fixture.h"
#include "sheet/value_budget.h"

namespace quorvane::sheet {
namespace {

using base::to_json;
using base::Value;

// 1000 seconds after the save time the tests use, 1699999000, so the overview reports 16 whole
// minutes.
constexpr std::uint64_t NOW = 1'700'000'000;

class CharacterViews : public ::testing::Test {
 protected:
  void SetUp() override {
    game_.write_saved("ACC", R"(ZelvikDB = { characters = {
      ["Zel-Realm"] = {
        identity = { name = "Zel", guid = "Player-1" },
        money = 99,
        gear = { slots = { HeadSlot = { link = "|cffa335ee|Hitem:7:0|h[Crown]|h|r", icon = 5 } } },
        talents = { 1, 2 },
        seen = { _last = 1699999000 },
        guid = "Player-1",
        battleTag = "zel#1",
        bags = { { items = { "x" } } },
      },
      Odd = "not a table",
    } })");
    fixture_.clock.set_unix_secs(NOW);
  }

  std::string folder() const { return game_.path().string(); }

  testing::GameFolder game_;
  testing::CacheFixture fixture_;
};

TEST_F(CharacterViews, OverviewCarriesItsSectionsAndNamesTheRest) {
  auto overview = character_overview(fixture_.cache, folder(), "Zel-Realm");
  ASSERT_TRUE(overview) << overview.error();
  // Keys come in byte order, the gear link is shortened and its icon dropped, identity loses its
  // guid, and seen, guid and battleTag appear nowhere while bags and talents are named as further
  // sections.
  EXPECT_EQ(to_json(character_overview_to_value(*overview)),
            R"json({"moreSections":["bags","talents"],"name":"Zel",)json"
            R"json("overview":{"gear":{"slots":{"HeadSlot":{"link":"[Crown] (item 7)"}}},)json"
            R"json("identity":{"name":"Zel"},"money":99},"savedMinutesAgo":16})json");
}

TEST_F(CharacterViews, SavedMinutesAgoCountsWholeMinutesOnly) {
  struct Case {
    std::uint64_t now;
    std::int64_t expected;
  };
  // Saved at 1699999000.
  const Case cases[] = {{1'699'999'059, 0}, {1'699'999'060, 1}, {1'699'998'000, 0}};
  for (const Case& c : cases) {
    fixture_.clock.set_unix_secs(c.now);
    auto overview = character_overview(fixture_.cache, folder(), "Zel-Realm");
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->saved_minutes_ago, static_cast<std::uint64_t>(c.expected)) << c.now;
  }
}

TEST_F(CharacterViews, OverviewOfAValueThatIsNotATable) {
  auto overview = character_overview(fixture_.cache, folder(), "Odd");
  ASSERT_TRUE(overview);
  // A non-map value still gives an overview, with the summary's fallback name and no sections.
  EXPECT_EQ(overview->name, "Unknown");
  EXPECT_TRUE(overview->overview.empty());
  EXPECT_TRUE(overview->more_sections.empty());
}

TEST_F(CharacterViews, SectionAnswers) {
  struct Case {
    const char* key;
    const char* section;
    const char* expected;  // JSON of the answer, or the error text
    bool ok;
  };
  // Keys and sections match case-sensitively: "Seen" is no private key and gets the missing
  // answer, and "zel-realm" finds nothing. The private check holds even where the section is
  // absent, as "seen" on Odd shows.
  const Case cases[] = {
      {"Zel-Realm", "talents", "[1,2]", true},
      {"Zel-Realm", "gear", R"json({"slots":{"HeadSlot":{"link":"[Crown] (item 7)"}}})json", true},
      {"Zel-Realm", "seen", "That section is private.", false},
      {"Zel-Realm", "guid", "That section is private.", false},
      {"Zel-Realm", "Seen",
       R"({"available":["bags","gear","identity","money","talents"],"missing":"Seen"})", true},
      {"Odd", "gear", R"({"available":[],"missing":"gear"})", true},
      {"Odd", "seen", "That section is private.", false},
      {"Nobody", "seen", "That character has no saved data.", false},
      {"zel-realm", "gear", "That character has no saved data.", false},
  };
  for (const Case& c : cases) {
    auto answer = character_section(fixture_.cache, folder(), c.key, c.section);
    ASSERT_EQ(answer.has_value(), c.ok) << c.key << " " << c.section;
    EXPECT_EQ(c.ok ? to_json(*answer) : answer.error(), c.expected) << c.key << " " << c.section;
  }
  EXPECT_EQ(character_overview(fixture_.cache, folder(), "Nobody").error(),
            "That character has no saved data.");
}

TEST_F(CharacterViews, SectionIsHeldToItsBudget) {
  // 11999 numbers: 11998 ones and one two- or three-digit number. The JSON of the list is
  // 2 * 11999 + 1 bytes plus the extra digits: 24000 and 24001.
  std::string ones;
  for (int i = 0; i < 11998; ++i) ones += "1,";
  const std::string big = "ZelvikDB = { characters = { Big = { exact = {" + ones +
                          "10 }, over = {" + ones + "100 } } } }";
  testing::GameFolder game;
  game.write_saved("ACC", big);
  auto exact = character_section(fixture_.cache, game.path().string(), "Big", "exact");
  ASSERT_TRUE(exact);
  // The list's JSON is 24000 bytes, so this pins SECTION_BUDGET at that size for a list that just
  // fits.
  EXPECT_EQ(to_json(*exact).size(), SECTION_BUDGET);
  auto over = character_section(fixture_.cache, game.path().string(), "Big", "over");
  ASSERT_TRUE(over);
  ASSERT_TRUE(over->is_list());
  // One byte over cuts the list to 80 numbers plus a last entry naming the rest: 11999 - 80 =
  // 11919.
  EXPECT_EQ(over->as_list().size(), 81u);
  EXPECT_EQ(over->as_list()[80], Value("... 11919 more not shown"));
}

}  // namespace
}  // namespace quorvane::sheet
