/*
 * Tests check `read_item` against string links and item maps, covering which source wins for each
 * field and which links yield no item. They then check how `collect_items` merges, orders and
 * saturates counts, and the key order of the JSON written from `sheet_item_to_value`. Map inputs
 * are parsed from Lua literals through the fixture's `lua`, in the form the add-on saves them.
 */
#include "sheet/sheet_item.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::lua;

// A colour-form link. The first case expects quality 4 from its colour, id 19019 from the link and
// the name from between the brackets.
constexpr std::string_view EPIC_LINK = "|cffa335ee|Hitem:19019:0:0:0|h[Thunderfury]|h|r";

TEST(ReadItem, ReadsMapsAndLinks) {
  struct Case {
    const char* what;
    Value value;
    std::optional<SheetItem> expected;
  };
  // In the map case every field present overrides the link, so the trimmed name, q, count and id
  // each win. In the cnIQ-letter case the marker stops the search before the colour is checked.
  // "|cffa33" has only three colour bytes. A count of 2.5 rounds to 3 and an id of 3.4 rounds to
  // 3. The bracketed name is kept with its spaces.
  const Case cases[] = {
      {"string link", Value(EPIC_LINK), SheetItem{19019, "Thunderfury", 1, 4}},
      {"map fields win over the link",
       lua(R"({ name = " Sword ", q = 4, count = 3, id = 7, link = "|cff9d9d9d|Hitem:9:0|h[Junk]|h|r" })"),
       SheetItem{7, "Sword", 3, 4}},
      {"map falls back to the link",
       lua(R"({ link = "|cff1EFF00|Hitem:25:0|h[Leaf]|h|r", count = 1 })"),
       SheetItem{25, "Leaf", 1, 2}},
      {"cnIQ digit", Value("|cnIQ3:|Hitem:5|h[Blue]|h|r"), SheetItem{5, "Blue", 1, 3}},
      {"cnIQ letter hides a known colour", Value("|cnIQx|cffa335ee|Hitem:5|h[Odd]|h|r"),
       SheetItem{5, "Odd", 1, std::nullopt}},
      {"cnIQ at the very end", Value("|h[End]|h|cnIQ"),
       SheetItem{std::nullopt, "End", 1, std::nullopt}},
      {"unknown colour", Value("|cff123456|h[Grey]|h"),
       SheetItem{std::nullopt, "Grey", 1, std::nullopt}},
      {"short colour", Value("|h[Cut]|h|cffa33"), SheetItem{std::nullopt, "Cut", 1, std::nullopt}},
      {"name between the markers unchanged", Value("|h[ Two  Words ]|h"),
       SheetItem{std::nullopt, " Two  Words ", 1, std::nullopt}},
      {"map quality unchecked, count 0 and id 0 ignored",
       lua(R"({ name = "X", q = 12, count = 0, id = 0 })"), SheetItem{std::nullopt, "X", 1, 12}},
      {"float count and id round", lua(R"({ name = "X", count = 2.5, id = 3.4 })"),
       SheetItem{3, "X", 3, std::nullopt}},
      {"id beyond 64 bits in the link", Value("|Hitem:99999999999999999999|h[Big]|h"),
       SheetItem{std::nullopt, "Big", 1, std::nullopt}},
      {"link without ]|h", Value("|Hitem:1|h[Broken"), std::nullopt},
      {"empty name in link", Value("|h[]|h"), std::nullopt},
      {"blank name and no link", lua(R"({ name = "   " })"), std::nullopt},
      {"link that is not a string", lua(R"({ link = 5 })"), std::nullopt},
      {"number", Value(42), std::nullopt},
  };
  // The `what` label names the failing case.
  for (const Case& c : cases) EXPECT_EQ(read_item(c.value), c.expected) << c.what;
}

// Hands every element of a Lua list to `collect_items`, as pointers into `list`.
std::vector<SheetItem> collect(const Value& list) {
  std::vector<const Value*> values;
  for (const Value& v : list.as_list()) values.push_back(&v);
  return collect_items(values);
}

TEST(CollectItems, MergesEqualNameAndQuality) {
  // The plain string has no "|h[" marker, so it names no item and is skipped.
  const Value items = lua(R"({
    { name = "Linen", q = 1, count = 5 },
    { name = "Linen", q = 1, count = 3, id = 10 },
    { name = "Gem", q = 3, id = 1 },
    { name = "Gem", q = 4, id = 2 },
    "not an item",
  })");
  // Linen merges to a count of 5 + 3 = 8 and takes id 10 from the second entry because the first
  // had none. The two Gems differ in quality, so both stay, with quality 4 first.
  EXPECT_EQ(collect(items), (std::vector<SheetItem>{
                                {2, "Gem", 1, 4},
                                {1, "Gem", 1, 3},
                                {10, "Linen", 8, 1},
                            }));
}

TEST(CollectItems, AbsentQualitySortsWithQualityOneButIsNotMerged) {
  const Value items = lua(R"({
    { name = "Zed", q = 0 },
    { name = "Bread" },
    { name = "Apple", q = 1 },
    { name = "Bread", q = 1 },
    { name = "Axe", q = 4 },
  })");
  // Both Breads sort as quality 1, after Apple by name. They keep their input order because the
  // sort is stable, and the one with no quality is not merged into the quality-1 one.
  EXPECT_EQ(collect(items), (std::vector<SheetItem>{
                                {std::nullopt, "Axe", 1, 4},
                                {std::nullopt, "Apple", 1, 1},
                                {std::nullopt, "Bread", 1, std::nullopt},
                                {std::nullopt, "Bread", 1, 1},
                                {std::nullopt, "Zed", 1, 0},
                            }));
}

TEST(CollectItems, MergedCountSaturates) {
  // The first count is already the int64 maximum, so adding 5 saturates. 1e300 is clamped to the
  // maximum by `read_whole_number` before it is added.
  const Value items = lua(R"({
    { name = "Gold", count = 9223372036854775807 },
    { name = "Gold", count = 5 },
    { name = "Gold", count = 1e300 },
  })");
  const auto merged = collect(items);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].count, std::numeric_limits<std::int64_t>::max());
}

TEST(SheetItemJson, KeysInOrder) {
  // Keys come out in the order they were appended, and the absent id is written as null.
  EXPECT_EQ(base::to_json(sheet_item_to_value({std::nullopt, "Linen", 8, 1})),
            R"({"id":null,"name":"Linen","count":8,"quality":1})");
}

}  // namespace
}  // namespace quorvane::sheet
