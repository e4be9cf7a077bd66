/*
 * Tests the sheet's readers and builders on small Lua tables parsed by the fixture's lua helper.
 * Gear, mail and reputation readers are checked case by case, a whole sheet is compared as exact
 * JSON, and find_character and build_character_sheet are checked for database order, exact keys
 * and missing folders.
 */
#include "sheet/character_sheet.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::to_json;
using base::Value;
using testing::lua;

constexpr std::uint64_t FILE_TIME = 1'700'000'000;

// An item link for id n named "Item n", so positional tests can tell slots apart by name.
std::string item(int n) {
  return "|cffa335ee|Hitem:" + std::to_string(n) + ":0|h[Item " + std::to_string(n) + "]|h|r";
}

std::vector<std::string> slot_names(const std::vector<GearItem>& gear) {
  std::vector<std::string> names;
  for (const GearItem& g : gear) names.push_back(g.slot + "=" + g.name);
  return names;
}

TEST(ReadGear, ListPlacesByPositionAndStopsAtNineteen) {
  base::List slots;
  // Twenty-one positional entries, of which only the first nineteen map to slots.
  for (int i = 1; i <= 21; ++i) slots.emplace_back(item(i));
  base::Map gear;
  gear.append("slots", slots);
  const Value full(gear);
  const auto all = read_gear(&full);
  ASSERT_EQ(all.size(), 19u);
  // The first entry lands in Head with the link's id 1 and name; the last kept is Item 19 in
  // Tabard, so items 20 and 21 are dropped.
  EXPECT_EQ(all.front(), (GearItem{"Head", 1, "Item 1", 4}));
  EXPECT_EQ(all.back().slot, "Tabard");
  EXPECT_EQ(all.back().name, "Item 19");

  slots[3] = Value(true);  // not an item: the Shirt slot stays empty, Chest is still fifth
  gear.set("slots", slots);
  const Value with_hole(gear);
  const auto holed = read_gear(&with_hole);
  // Eighteen: the hole loses one item, but each later entry keeps the slot of its position.
  ASSERT_EQ(holed.size(), 18u);
  EXPECT_EQ(holed[3].slot, "Chest");
  EXPECT_EQ(holed[3].name, "Item 5");
}

TEST(ReadGear, MapKeysNameSlotsByNumberOrExactId) {
  struct Case {
    const char* what;
    const char* gear;
    std::vector<std::string> expected;
  };
  // Map keys may be numbers 1 to 19, numeric strings with a plus sign or leading zeros, or exact
  // slot ids such as HeadSlot, and results come out in slot order whatever the key order. Zero,
  // twenty, a bare plus, an overflowing number and wrong-case or short names are all skipped, and
  // a gear value that is a list has no slots.
  const Case cases[] = {
      {"numbers and ids in slot order",
       R"({ slots = { [16] = "|h[Sword]|h", HeadSlot = "|h[Helm]|h", WaistSlot = "|h[Belt]|h" } })",
       {"Head=Helm", "Waist=Belt", "Main hand=Sword"}},
      {"unknown keys skipped",
       R"({ slots = { [0] = "|h[A]|h", [20] = "|h[B]|h", headslot = "|h[C]|h", Head = "|h[D]|h",
                      ["+"] = "|h[E]|h", ["99999999999999999999999"] = "|h[F]|h" } })",
       {}},
      {"plus sign and leading zeros",
       R"({ slots = { ["+2"] = "|h[Amulet]|h", ["019"] = "|h[T]|h" } })",
       {"Neck=Amulet", "Tabard=T"}},
      {"one slot named twice keeps both in key order",
       R"({ slots = { ["1"] = "|h[First]|h", HeadSlot = "|h[Second]|h" } })",
       {"Head=First", "Head=Second"}},
      {"non-items skipped", R"({ slots = { HeadSlot = 5, NeckSlot = { name = "  " } } })", {}},
      {"gear as a list has no slots", R"({ { slots = { "|h[A]|h" } } })", {}},
      {"slots neither list nor map", R"({ slots = "HeadSlot" })", {}},
  };
  for (const Case& c : cases) {
    const Value gear = lua(c.gear);
    EXPECT_EQ(slot_names(read_gear(&gear)), c.expected) << c.what;
  }
}

TEST(ReadMail, CountsLettersAndMoneyWithoutCashOnDelivery) {
  // Three letters, since the string is skipped. The expected money is the first letter's 100
  // alone, while a cod of 0 excludes nothing, as the list case below shows. Items from every
  // letter merge by name, so Ore counts 1 + 4 = 5, and Bar is listed before Ore.
  const Value mail = lua(R"({ letters = {
      { money = 100, items = { "|h[Ore]|h" } },
      { money = 50, cod = 10, items = { { link = "|h[Ore]|h", count = 4 } } },
      { money = -5, items = { "|h[Bar]|h" } },
      "a string is no letter",
  } })");
  const auto read = read_mail(&mail);
  ASSERT_TRUE(read);
  EXPECT_EQ(
      to_json(mail_summary_to_value(*read)),
      R"({"letters":3,"money":100,"items":[{"id":null,"name":"Bar","count":1,"quality":null},)"
      R"({"id":null,"name":"Ore","count":5,"quality":null}]})");

  // An empty table is an empty summary, null or a non-table value gives nullopt, and a bare list
  // of letters reads like letters.
  const Value empty_list = lua("{}");
  EXPECT_EQ(read_mail(&empty_list), (MailSummary{0, 0, {}}));
  EXPECT_EQ(read_mail(nullptr), std::nullopt);
  const Value text("mail");
  EXPECT_EQ(read_mail(&text), std::nullopt);
  const Value as_list = lua(R"({ { money = 7 }, { money = 8, cod = 0 } })");
  EXPECT_EQ(read_mail(&as_list), (MailSummary{2, 15, {}}));
}

TEST(ReadMail, MoneySaturates) {
  // Two int64 maxima would overflow the sum, so the total stays at the maximum.
  const Value mail = lua(R"({ { money = 9223372036854775807 }, { money = 9223372036854775807 } })");
  EXPECT_EQ(read_mail(&mail)->money, std::numeric_limits<std::int64_t>::max());
}

TEST(ReadReputation, StandingsRanksAndProgress) {
  struct Case {
    const char* what;
    const char* entry;  // one entry of a list, named "F"
    std::optional<ReputationLine> expected;
  };
  // Progress is taken relative to min: value 10, min 3, max 20 gives value 7 and max 17, and a
  // neutral line whose value equals its min is dropped. Standing numbers clamp into ranks 1 to 8,
  // and in the last case value minus min exceeds the int64 range and saturates while max minus
  // min, 0 + 9223372036854775807, fits.
  const Case cases[] = {
      {"name in any case keeps its own text", R"({ name = "F", standing = "exalted", value = 5 })",
       ReputationLine{"F", "exalted", 8, 5, 0}},
      {"unknown name is neutral, shown with progress",
       R"({ name = "F", standing = "Beloved", value = 10, min = 3, max = 20 })",
       ReputationLine{"F", "Beloved", 4, 7, 17}},
      {"neutral without progress hidden",
       R"({ name = "F", standing = "Beloved", value = 3, min = 3 })", std::nullopt},
      {"number above the top", R"({ name = "F", standing = 12 })",
       ReputationLine{"F", "Exalted", 8, 0, 0}},
      {"number below the bottom", R"({ name = "F", standing = 0, value = -5 })",
       ReputationLine{"F", "Hated", 1, 0, 0}},
      {"whole-number float", R"({ name = "F", standing = 5.5, value = 1 })",
       ReputationLine{"F", "Honored", 6, 1, 0}},
      {"boolean standing skipped", R"({ name = "F", standing = true, value = 1 })", std::nullopt},
      {"no standing skipped", R"({ name = "F", value = 1 })", std::nullopt},
      {"extreme min saturates",
       R"({ name = "F", standing = 8, value = 1, min = -9223372036854775807 })",
       ReputationLine{"F", "Exalted", 8, std::numeric_limits<std::int64_t>::max(),
                      9223372036854775807}},
  };
  for (const Case& c : cases) {
    const Value list = lua(std::string("{ ") + c.entry + " }");
    const auto lines = read_reputation(&list);
    if (c.expected) {
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_EQ(lines[0], *c.expected) << c.what;
    } else {
      EXPECT_TRUE(lines.empty()) << c.what;
    }
  }
}

// Names come from a trimmed name field, else the key, and an empty name falls back to the key;
// non-table entries are skipped. The expected order is by rank, then value, highest first, then
// name.
TEST(ReadReputation, MapNamesAndOrder) {
  const Value reputation = lua(R"({
    Zeta = { standing = 6, value = 100 },
    Alpha = { standing = 6, value = 100 },
    keyed = { name = " Named ", standing = 7 },
    Low = { standing = 6, value = 5 },
    nameless = { name = "", standing = "Friendly" },
    junk = 5,
  })");
  std::vector<std::string> names;
  for (const auto& line : read_reputation(&reputation)) names.push_back(line.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Named", "Alpha", "Zeta", "Low", "nameless"}));

  // In a list there is no key to fall back on, so the nameless entry is dropped.
  const Value list = lua(R"({ { standing = 8 }, { name = "Kept", standing = 8 } })");
  ASSERT_EQ(read_reputation(&list).size(), 1u);
  EXPECT_EQ(read_reputation(&list)[0].name, "Kept");
}

TEST(CharacterSheet, FullJsonInKeyOrder) {
  // The two identical Leaf links in one bag merge into a count of 2, the bank string reads as
  // null, the quest title is trimmed, and itemLevel is read from inside gear.
  const Value c = lua(R"({
    identity = { name = "Zel" },
    gear = { itemLevel = 58.25, slots = { HeadSlot = { name = "Cap", q = 2, id = 11, count = 3 } } },
    bags = { { size = 4, items = { "|cff1eff00|Hitem:9:0|h[Leaf]|h|r", "|cff1eff00|Hitem:9:0|h[Leaf]|h|r" } } },
    bank = "closed",
    mail = { { money = 1 } },
    questLog = { { title = " Tusks ", level = 10, zone = "Barrens", objectives = { "1/2" } } },
    professions = { { name = "Mining", rank = 1, max = 75 } },
    reputation = { Orgrimmar = { standing = 5, value = 10, max = 3000 } },
  })");
  const std::string summary = serialize_character_summary(character_summary("zel", c, FILE_TIME));
  EXPECT_EQ(serialize_sheet(character_sheet("zel", c, FILE_TIME)),
            R"({"summary":)" + summary +
                R"(,"gear":[{"slot":"Head","id":11,"name":"Cap","quality":2}],"itemLevel":58.25,)"
                R"("bags":[{"id":9,"name":"Leaf","count":2,"quality":2}],"bank":null,)"
                R"("mail":{"letters":1,"money":1,"items":[]},)"
                R"("quests":[{"title":"Tusks","level":10,"zone":"Barrens","complete":false,)"
                R"("objectives":[{"text":"1/2","done":false}]}],)"
                R"("professions":[{"name":"Mining","rank":1,"max":75}],)"
                R"("reputation":[{"name":"Orgrimmar","standing":"Friendly","rank":5,"value":10,)"
                R"("max":3000}]})");
}

TEST(CharacterSheet, MissingPartsAreEmptyOrNull) {
  const std::string not_a_map = serialize_sheet(character_sheet("k", Value(3), FILE_TIME));
  const std::string empty_map = serialize_sheet(character_sheet("k", lua("{ x = 1 }"), FILE_TIME));
  const std::string tail =
      R"(,"gear":[],"itemLevel":null,"bags":null,"bank":null,"mail":null,"quests":null,)"
      R"("professions":[],"reputation":[]})";
  EXPECT_TRUE(not_a_map.ends_with(tail)) << not_a_map;
  EXPECT_TRUE(empty_map.ends_with(tail)) << empty_map;
  // The summary lists no quests as an empty list while the sheet says null.
  EXPECT_NE(empty_map.find(R"("quests":[])"), std::string::npos);
}

TEST(FindCharacter, FirstDatabaseInOrderWins) {
  // The null database, the non-table characters and the table without zel are passed over; the
  // fourth and fifth both hold zel and the earlier one wins.
  std::vector<wow::LoadedDb> dbs{
      {nullptr, 1},
      {testing::shared(lua(R"({ characters = "none" })")), 2},
      {testing::shared(lua(R"({ characters = { other = {} } })")), 3},
      {testing::shared(lua(R"({ characters = { zel = { money = 1 } } })")), 4},
      {testing::shared(lua(R"({ characters = { zel = { money = 2 } } })")), 5},
  };
  auto found = find_character(dbs, "zel");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_time, 4u);
  EXPECT_EQ(to_json(found->value), R"({"money":1})");
  // Keys are exact, so "Zel" finds nothing.
  EXPECT_FALSE(find_character(dbs, "Zel"));
  EXPECT_FALSE(find_character({}, "zel"));
}

TEST(BuildCharacterSheet, ReadsTheGameFolderThroughTheCache) {
  testing::GameFolder game;
  testing::CacheFixture fixture;
  game.write_saved("ACC", R"(ZelvikDB = { characters = { ["Zel-Realm"] = { money = 42 } } })");
  auto sheet = build_character_sheet(fixture.cache, game.path().string(), "Zel-Realm");
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->summary.money, 42);
  EXPECT_EQ(build_character_sheet(fixture.cache, game.path().string(), "Nobody").error(),
            "That character has no saved data.");
  // A folder that does not exist yields the same error as an unknown character.
  EXPECT_EQ(
      build_character_sheet(fixture.cache, (game.path() / "nothing").string(), "Zel-Realm").error(),
      "That character has no saved data.");
}

}  // namespace
}  // namespace quorvane::sheet
