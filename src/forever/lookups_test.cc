/*
 * Checks the three lookups against small tables. The tables cover which character objects give a
 * key and how region and slug are normalised, which equipment entry and quality index a slot
 * yields, and which tier a profession line takes, including ties and negative caps.
 */
#include "forever/lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvane::forever {
namespace {

TEST(BnetKeyTest, Table) {
  struct Case {
    std::string json;
    std::optional<BnetKey> key;
  };
  // Region text is trimmed and lower-cased as well; an unknown region, a blank or non-text slug, a
  // missing region and a non-object all give none.
  const std::vector<Case> cases = {
      {R"({"region":" eu ","slug":" Abc-Def "})", BnetKey{"eu", "abc-def"}},
      {R"({"region":"US","slug":"\u00a0\u00c9LAN\u3000"})", BnetKey{"us", "\xC3\xA9lan"}},
      {R"({"region":"KR","slug":"abc"})", std::nullopt},
      {R"({"region":"eu","slug":"   "})", std::nullopt},
      {R"({"region":"eu","slug":5})", std::nullopt},
      {R"({"slug":"abc"})", std::nullopt},
      {R"([{"region":"eu","slug":"abc"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = base::parse_json(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(bnet_key(*value), c.key) << c.json;
  }
}

TEST(GearItemForSlotTest, FirstItemOfTheSlotAndExactQualityNames) {
  // The two HEAD entries check that the first one wins even though its quality name matches no
  // name exactly.
  const std::vector<Equipment> equipment = {
      {"HEAD", 1, "First", std::nullopt, "Epic"},
      {"HEAD", 2, "Second", 10.0, "EPIC"},
      {"NECK", 3, "Chain", std::nullopt, "LEGENDARY"},
      {"FEET", 4, "Boots", std::nullopt, std::nullopt},
      {"FINGER_1", 5, "Ring", std::nullopt, "POOR"},
  };
  struct Case {
    std::string slot;
    std::optional<sheet::GearItem> item;
  };
  // Slot keys match by exact bytes, so "head" finds nothing.
  const std::vector<Case> cases = {
      {"HEAD", sheet::GearItem{"Label", 1, "First", std::nullopt}},
      {"NECK", sheet::GearItem{"Label", 3, "Chain", 5}},
      {"FEET", sheet::GearItem{"Label", 4, "Boots", std::nullopt}},
      {"FINGER_1", sheet::GearItem{"Label", 5, "Ring", 0}},
      {"head", std::nullopt},
      {"WAIST", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gear_item_for_slot(equipment, c.slot, "Label"), c.item) << c.slot;
  }
}

TEST(ProfessionLineTest, HighestCapLastOfEqualOnes) {
  auto tier = [](std::int64_t skill, std::int64_t max) {
    Tier t;
    t.skill = skill;
    t.max_skill = max;
    return t;
  };
  Profession p;
  p.name = " Mining ";
  // No tiers gives none, and the name passes through untrimmed.
  EXPECT_EQ(profession_line(p), std::nullopt);
  p.tiers = {tier(1, 300), tier(2, 300), tier(3, 150)};
  EXPECT_EQ(profession_line(p), (sheet::ProfessionLine{" Mining ", 2, 300}));
  // With negative caps the higher one, -5, still wins.
  p.tiers = {tier(7, -5), tier(8, -10)};
  EXPECT_EQ(profession_line(p), (sheet::ProfessionLine{" Mining ", 7, -5}));
}

}  // namespace
}  // namespace quorvane::forever
