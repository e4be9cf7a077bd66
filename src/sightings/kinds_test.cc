/*
 * Checks the sighting kind table: exact name matching, 29 distinct kinds each with key fields, and
 * which four carry counters.
 */
#include "sightings/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane::sightings {
namespace {

// Copies the fields to strings so gtest can compare them with a vector literal and print them.
std::vector<std::string> names(std::span<const std::string_view> fields) {
  return {fields.begin(), fields.end()};
}

TEST(SightingKinds, MatchIsExact) {
  // Case, a trailing space, empty text, a plural and a field-list name all miss.
  for (const char* text : {"Loot", "loot ", "", "LOOT", "npcs", "quest"}) {
    EXPECT_EQ(sighting_kind_fields(text), nullptr) << text;
  }
  const SightingKind* loot = sighting_kind_fields("loot");
  ASSERT_NE(loot, nullptr);
  EXPECT_EQ(names(loot->key_fields), (std::vector<std::string>{"from", "id"}));
  EXPECT_EQ(names(loot->counter_fields), (std::vector<std::string>{"opens", "items"}));
}

TEST(SightingKinds, TableHoldsTwentyNineDistinctKindsAndFourWithCounters) {
  std::set<std::string_view> seen;
  std::set<std::string_view> with_counters;
  for (const SightingKind& kind : sighting_kinds()) {
    // insert reports false for a repeated name, so a duplicate fails naming its kind.
    EXPECT_TRUE(seen.insert(kind.kind).second) << kind.kind;
    EXPECT_FALSE(kind.key_fields.empty()) << kind.kind;
    // Lookup must return the table's own entry, not a copy.
    EXPECT_EQ(sighting_kind_fields(kind.kind), &kind);
    if (!kind.counter_fields.empty()) with_counters.insert(kind.kind);
  }
  EXPECT_EQ(seen.size(), 29u);
  EXPECT_EQ(with_counters,
            (std::set<std::string_view>{"loot", "kill_xp", "encounter", "boss_loot"}));
  EXPECT_EQ(names(sighting_kind_fields("quest_spot")->key_fields),
            (std::vector<std::string>{"quest", "i", "map", "cx", "cy"}));
  EXPECT_EQ(names(sighting_kind_fields("area")->key_fields),
            (std::vector<std::string>{"map", "cx2", "cy2", "name"}));
  EXPECT_EQ(names(sighting_kind_fields("kill_xp")->counter_fields),
            (std::vector<std::string>{"xp", "n"}));
}

}  // namespace
}  // namespace quorvane::sightings
