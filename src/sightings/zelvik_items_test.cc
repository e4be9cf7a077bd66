/*
 * Checks the quest reward, gear, boss, recipe and suffix sections. Each case pairs a database
 * written as Lua with the records expected from it, written as JSON with members in key byte
 * order.
 */
#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

using test::ExtractCase;

// Quest 7: the item id is read from inside a color code. "n" is kept for the count 2 but dropped
// for 0 and the float 1.0. "choice" is true for true or 5, false for 0, and absent for a string.
// No link, a number as link, quest 0 and a table without "r" give nothing.
TEST(ZelvikQuestText, Cases) {
  const ExtractCase cases[] = {
      {"rewards from item links; count and choice when usable", R"({ questText = {
           [7] = { r = { items = {
             { l = "|cff1eff00|Hitem:555::::::::20:::::|h[Belt]|h|r", c = 2, ch = true },
             { l = "no link here", c = 1 },
             { l = "|Hitem:7|h[Cap]|h", c = 0, ch = 0 },
             { l = "|Hitem:8|h[Cape]|h", c = 1.0, ch = 5 },
             { l = "|Hitem:9|h[Boots]|h", ch = "yes" },
             { l = 10 } } } },
           [0] = { r = { items = { { l = "|Hitem:11|h[Ring]|h" } } } },
           [8] = { items = { { l = "|Hitem:12|h[Ring]|h" } } } } })",
       R"([{"choice":true,"item":555,"k":"quest_reward","n":2,"quest":7},)"
       R"({"choice":false,"item":7,"k":"quest_reward","quest":7},)"
       R"({"choice":true,"item":8,"k":"quest_reward","quest":7},)"
       R"({"item":9,"k":"quest_reward","quest":7}])"},
  };
  test::expect_facts(cases);
}

// Item 900 keeps price 0 and reads the npc from the string "78", but drops the prices -1 and 2.5.
// A "drop" kind, quest id "x", a vendor without npc, an entry without kind and item 0 give
// nothing.
TEST(ZelvikGearSeen, Cases) {
  const ExtractCase cases[] = {
      {"quest rewards and vendor wares in source order", R"({ gearSeen = {
           [900] = { { kind = "vendor", npcID = 77, price = 0 }, { kind = "quest", questID = 55 },
                     { kind = "vendor", npcID = "78", price = -1 },
                     { kind = "vendor", npcID = 79, price = 2.5 }, { kind = "drop", npcID = 80 },
                     { kind = "quest", questID = "x" }, { kind = "vendor" }, { questID = 56 } },
           [0] = { { kind = "quest", questID = 57 } } } })",
       R"([{"item":900,"k":"vendor","npc":77,"price":0},)"
       R"({"item":900,"k":"quest_reward","quest":55},)"
       R"({"item":900,"k":"vendor","npc":78},{"item":900,"k":"vendor","npc":79}])"},
  };
  test::expect_facts(cases);
}

// Kills of 0 give no encounter record, yet the loot count 2 stays; counts 0 and 1.0 and key x are
// dropped. Id "x" and the float kills 2.0 give nothing.
TEST(ZelvikBosses, Cases) {
  const ExtractCase cases[] = {
      {"no kills still gives the loot; kills come before loot", R"({ bosses = {
           { id = 600, kills = 0, seen = { [19019] = 2, [19020] = 0, [19021] = 1.0, x = 3 } },
           { id = "x", kills = 5, seen = { [1] = 1 } },
           { id = 601, kills = 3, seen = { [17] = 1 } },
           { id = 602, kills = 2.0 } } })",
       R"([{"encounter":600,"item":19019,"k":"boss_loot","n":2},)"
       R"({"encounter":601,"k":"encounter","kills":3},)"
       R"({"encounter":601,"item":17,"k":"boss_loot","n":1}])"},
  };
  test::expect_facts(cases);
}

// Only 2000 gives a record, with its text trimmed. Blank text, key x, a number as text and a bare
// string are skipped.
TEST(ZelvikRecipeSources, Cases) {
  const ExtractCase cases[] = {
      {"recipe and text both needed", R"({ recipeSources = {
           [2000] = { text = "  Sold by Kithas " }, [2001] = { text = "   " },
           x = { text = "Drop" }, [2002] = { text = 5 }, [2003] = "Drop" } })",
       R"([{"k":"recipe_source","recipe":2000,"text":"Sold by Kithas"}])"},
  };
  test::expect_facts(cases);
}

// Keys compare as bytes, so "+7" (0x2B) precedes "-12" (0x2D) and "0" (0x30). "+7" reads as suffix
// 7 with its number name dropped; "a1", " 8" and "9000x" give nothing.
TEST(ZelvikSuffixes, Cases) {
  const ExtractCase cases[] = {
      {"any decimal suffix, negative and 0 too, in key byte order", R"({ suffixes = {
           [9000] = { [-12] = { name = " of the Bear " }, [0] = {}, ["a1"] = { name = "x" },
                      ["+7"] = { name = 7 }, [" 8"] = {} },
           ["9000x"] = { [1] = {} } } })",
       R"([{"item":9000,"k":"item_suffix","suffix":7},)"
       R"({"item":9000,"k":"item_suffix","name":"of the Bear","suffix":-12},)"
       R"({"item":9000,"k":"item_suffix","suffix":0}])"},
  };
  test::expect_facts(cases);
}

}  // namespace
}  // namespace quorvane::sightings
