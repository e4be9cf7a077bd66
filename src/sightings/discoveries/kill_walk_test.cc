/*
 * End-to-end checks of the kill-counter walk. Each case parses Lua SavedVariables text through
 * walk_lua under a file stem and compares the result with counters built by the counters helper.
 * Cases cover path words from file and variable names, record fields, id and name forms, count
 * ranges, the 90 percent acceptance rule, the depth limit, and the table budget that a file's
 * variables share. ten_entries and nested build the larger fixtures.
 */
#include "sightings/discoveries/kill_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sightings/discoveries/kill_test_support.h"

namespace quorvane::sightings {
namespace {

using testing::counters;
using testing::walk_lua;

// The default stem "addon" holds no kill or noise word, so context comes from the variable names
// unless a case sets a stem.
struct WalkCase {
  std::string label;
  std::string lua;
  KillCounters expected;
  std::string stem = "addon";
};

// Ten entries under a kill word: ids 101 to 100 + `matching`, then what fills the rest.
std::string ten_entries(int matching, const std::string& rest) {
  // The variable name "MobKills" supplies the kill word for every entry.
  std::string lua = "MobKills = { ";
  for (int i = 1; i <= matching; ++i) {
    // Entry i maps id 100 + i to count i, e.g. [101] = 1 through [109] = 9 when matching is 9.
    lua += "[" + std::to_string(100 + i) + "] = " + std::to_string(i) + ", ";
  }
  return lua + rest + " }";
}

KillCounters ids_101_to(std::uint32_t last) {
  KillCounters out;
  // Mirrors ten_entries: ids 101 to last, with count id - 100 and no name.
  for (std::uint32_t id = 101; id <= last; ++id) out.ids[id] = {id - 100, std::nullopt};
  return out;
}

// A kill table nested `depth` levels below the global.
std::string nested(int depth) {
  std::string lua = "MobKills = ";
  // Each wrapper's only key "a" holds no path word and no count field, so the walk descends and
  // only the depth decides.
  for (int i = 0; i < depth; ++i) lua += "{ a = ";
  lua += "{ [448] = 3 }";
  for (int i = 0; i < depth; ++i) lua += " }";
  return lua;
}

TEST(KillWalk, FindsKillTablesAndSkipsLookAlikes) {
  // The ratio rule is matches * 10 >= entries * 9. With 9 of 10 that is 90 >= 90, so the table is
  // accepted and the walk returns before the sub-table. With 8 of 10 it is 80 < 90, so the table
  // is dropped and its sub-table, still under MobKills, is found.
  const std::vector<WalkCase> cases = {
      {"ids to counts under a kill word", "MyKills = { [448] = 12, [299] = 3 }",
       counters({{448, 12}, {299, 3}})},
      {"the same under a loot word", "LootLog = { [448] = 12, [299] = 3 }", {}},
      {"a kill word beside a quest word", "QuestKills = { [448] = 12, [299] = 3 }", {}},
      {"a kill word in the file name", "Data = { [448] = 12 }", counters({{448, 12}}),
       "MobTracker"},
      {"a loot word in the file name", "MobKills = { [448] = 12 }", {}, "LootTracker"},
      {"a kill word in a key lower-cased from the Kelvin sign",
       "Data = { [\"\xE2\x84\xAAILLS\"] = { [448] = 3 } }", counters({{448, 3}})},
      {"a noise word above a kill word", "LootData = { kills = { [448] = 3 } }", {}},
      {"names to counts", "MobKills = { Hogger = 4, [\"Young Wolf\"] = 2 }",
       counters({}, {{"Hogger", 4}, {"Young Wolf", 2}})},
      {"records with an id, a kill count and a name, under a neutral path",
       "Tracker = { { npcID = 448, kills = 12, name = \"Hogger\" },"
       "            { npcID = 299, kills = 3, name = \"Young Wolf\" } }",
       counters({{448, 12, "Hogger"}, {299, 3, "Young Wolf"}})},
      {"the same records under a loot word",
       "LootTracker = { { npcID = 448, kills = 12, name = \"Hogger\" } }",
       {}},
      {"records counted by a plain field under a neutral path",
       "Tracker = { Hogger = { count = 5 }, Wolf = { count = 2 } }",
       {}},
      {"the same under a kill word", "MobData = { Hogger = { count = 5 }, Wolf = { count = 2 } }",
       counters({}, {{"Hogger", 5}, {"Wolf", 2}})},
      {"an id field before the key; a float or text id falls back to the key",
       "MobData = { [448] = { count = 3, npcId = 299 }, [500] = { count = 2, npcId = 1.5 },"
       "            [600] = { Count = 4, NPCID = \"x\" } }",
       counters({{299, 3}, {500, 2}, {600, 4}})},
      {"a name field before the key; a name field that is no name falls back to the key",
       "MobData = { a1 = { count = 3, mobName = \"Hogger\" }, Wolf = { count = 2, name = 12 } }",
       counters({}, {{"Hogger", 3}, {"Wolf", 2}})},
      {"the first count field in candidate order gives the count",
       "Tracker = { { npcID = 448, count = 99, kills = 3 } }", counters({{448, 3}})},
      {"the first count field in candidate order, even when it is no count",
       "Tracker = { { npcID = 448, count = 5, kills = 0 } }",
       {}},
      {"records of a list, whose keys are only positions",
       "Tracker = { { kills = 3 }, { kills = 4 } }",
       {}},
      {"a list of plain numbers", "MobKills = { 5, 6, 7, 8 }", {}},
      {"a list of kill tables", "MobKills = { { [448] = 3 }, { [500] = 2 } }",
       counters({{448, 3}, {500, 2}})},
      {"a creature GUID key", "MobKills = { [\"Creature-0-4456-0-1234-448-0000ABCDEF\"] = 7 }",
       counters({{448, 7}})},
      {"a decimal text key", "MobKills = { [\"448\"] = 7 }", counters({{448, 7}})},
      {"the decimal texts 0 and 2147483648",
       "MobKills = { [\"0\"] = 7, [\"2147483648\"] = 7 }",
       {}},
      {"a count of 0", "MobKills = { [448] = 0 }", {}},
      {"a count of 10000001", "MobKills = { [448] = 10000001 }", {}},
      {"a count of 2.5", "MobKills = { [448] = 2.5 }", {}},
      {"a count of 5.0", "MobKills = { [448] = 5.0 }", counters({{448, 5}})},
      {"a count that is text", "MobKills = { [448] = \"5\" }", {}},
      {"the same id in two tables keeps the larger count",
       "KillsA = { [448] = 3 } KillsB = { [448] = 9, [30] = 1 }", counters({{448, 9}, {30, 1}})},
      {"9 of 10 entries match: accepted, and the odd sub-table is not walked",
       ten_entries(9, "sub = { [500] = 5 }"), ids_101_to(109)},
      {"8 of 10 entries match: dropped, and the sub-tables are walked",
       ten_entries(8, "note = \"x\", sub = { [500] = 5 }"), counters({{500, 5}})},
      {"a kill table at depth 8", nested(8), counters({{448, 3}})},
      {"a kill table at depth 9", nested(9), {}},
  };
  // COUNT_KEYS lists "kills" before "count", so in the candidate-order cases the kills field wins:
  // 3 rather than 99, while a kills of 0 voids its record despite a valid count.
  for (const WalkCase& c : cases) {
    EXPECT_EQ(walk_lua(c.lua, c.stem), c.expected) << c.label;
  }
}

// A count field named for kills vouches for a table outside a kill path, even when that record's
// own count is no count.
TEST(KillWalk, AKillCountFieldVouchesForItsTableEvenWhenItsCountIsInvalid) {
  // Nine records Ax to Ix, each with count = 2, under the neutral "Tracker" path; "count" holds no
  // "kill", so these records alone cannot vouch for the table.
  std::string lua = "Tracker = { ";
  KillCounters expected;
  for (char c = 'A'; c < 'J'; ++c) {
    const std::string name = {c, 'x'};
    lua += name + " = { count = 2 }, ";
    expected.names[name] = 2;
  }
  // Zz fails as a count but its "kills" field sets saw_kill_field, and 9 of 10 entries match, so
  // the nine names are accepted.
  EXPECT_EQ(walk_lua(lua + "Zz = { kills = 0 } }"), expected);
  // No kill field is seen, and the neutral path gives no context, so nothing is accepted.
  EXPECT_EQ(walk_lua(lua + "Zz = { count = 0 } }"), KillCounters{});
}

// One budget of tables for the whole file: a variable that comes first in name order and holds
// many tables leaves none for the kill table after it.
TEST(KillWalk, SharesOneTableBudgetAmongTheVariablesOfAFile) {
  const auto file_with_empty_tables = [](std::size_t count) {
    std::string lua = "Aaa = { ";
    // Each "{}" is examined: it takes one from the budget and returns at once because it is empty.
    for (std::size_t i = 0; i < count; ++i) lua += "{}, ";
    return lua + "} MobKills = { [448] = 3 }";
  };
  // "Aaa" and its tables take 1 + count; the kill table needs one more.
  EXPECT_EQ(walk_lua(file_with_empty_tables(KILL_TABLE_BUDGET - 2)), counters({{448, 3}}));
  // One more empty table uses up the budget before MobKills, which comes after "Aaa" in name
  // order.
  EXPECT_EQ(walk_lua(file_with_empty_tables(KILL_TABLE_BUDGET - 1)), KillCounters{});
}

}  // namespace
}  // namespace quorvane::sightings
