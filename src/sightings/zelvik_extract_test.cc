/*
 * Tests the whole extraction on a database holding one entry for each section, plus the case of a
 * database that is not a table.
 */
#include "sightings/zelvik_extract.h"

#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

// One entry for every section, written in an order of their own: the records come in the
// extraction's order, which is what delivery sends.
constexpr const char* WHOLE_DATABASE = R"({
  markets = { ["R|Horde"] = { fullScan = true, realm = "R", items = { [15] = { min = 5 } } } },
  suffixes = { [14] = { [1] = { name = "of Power" } } },
  recipeSources = { [13] = { text = "Vendor" } },
  bosses = { { id = 12, kills = 1, seen = { [121] = 1 } } },
  gearSeen = { [11] = { { kind = "quest", questID = 111 }, { kind = "vendor", npcID = 112 } } },
  rares = { Rare = { guid = "Creature-0-1-2-3-10-0", mapID = 100, x = 0.5, y = 0.5 } },
  flights = { ["Path A > Path B"] = 90 },
  trainer = { { { npc = "Creature-0-1-2-3-6-0", id = 61 } } },
  preparationTrainers = { { npcID = 5, map = 100, x = 0.5, y = 0.5, services = { { id = 51 } } } },
  questText = { [4] = { r = { items = { { l = "|Hitem:41|h[Reward]|h" } } } } },
  objSpots = { [3] = { observed = { { { m = 100, x = 0.5, y = 0.5 } } } } },
  npcs = { [100] = { { npcID = 2, kind = "bank", x = 0.5, y = 0.5 } } },
  nodes = { [100] = { { kind = "herb", x = 0.5, y = 0.5 } } },
  characters = {
    one = { identity = { name = "One", faction = "Horde" },
            flightPaths = { [7] = { name = "Path A" }, [8] = { name = "Path B" } },
            route = { { "t", 9, 0, 0, 100, 0.5, 0.5 } },
            guideServices = { masters = { [71] = "Path A" }, inns = { [72] = true } } } },
  client = { build = 11305, locale = "enUS" },
})";

// The sections are written in nearly the reverse of the extraction's order, yet the facts follow
// the calls. Within each record the members are in key order. Some sections give several records.
// A "npcs" entry gives an npc and a service. A preparation trainer gives an npc, a "trainer"
// service and a spell. The trainer under "trainer" takes npc 6 from its GUID text. The flight time
// "Path A > Path B" and the master at "Path A" are resolved through the character's flight path
// names to nodes 7 and 8.
TEST(ExtractSightings, WholeDatabaseInSectionOrder) {
  const SightingStream stream = test::zelvik_stream(WHOLE_DATABASE);
  EXPECT_EQ(test::json_list(stream.facts),
            R"([{"k":"node","kind":"herb","map":100,"x":0.5,"y":0.5},)"
            R"({"how":"talk","k":"npc","map":100,"npc":2,"x":0.5,"y":0.5},)"
            R"({"k":"service","npc":2,"service":"bank"},)"
            R"({"i":1,"k":"quest_spot","map":100,"quest":3,"x":0.5,"y":0.5},)"
            R"({"item":41,"k":"quest_reward","quest":4},)"
            R"({"how":"talk","k":"npc","map":100,"npc":5,"x":0.5,"y":0.5},)"
            R"({"k":"service","npc":5,"service":"trainer"},)"
            R"({"k":"trainer","npc":5,"spell":51},)"
            R"({"k":"trainer","npc":6,"spell":61},)"
            R"({"k":"flight_node","name":"Path A","node":7},)"
            R"({"k":"flight_node","name":"Path B","node":8},)"
            R"({"k":"quest_place","map":100,"quest":9,"role":"start","seen_by":"One",)"
            R"("x":0.5,"y":0.5},)"
            R"({"k":"flight_node","node":7,"npc":71},)"
            R"({"k":"service","npc":71,"service":"flight"},)"
            R"({"k":"service","npc":72,"service":"inn"},)"
            R"({"from":7,"k":"flight_time","secs":90,"to":8},)"
            R"({"how":"plate","k":"npc","map":100,"name":"Rare","npc":10,"x":0.5,"y":0.5},)"
            R"({"item":11,"k":"quest_reward","quest":111},)"
            R"({"item":11,"k":"vendor","npc":112},)"
            R"({"encounter":12,"k":"encounter","kills":1},)"
            R"({"encounter":12,"item":121,"k":"boss_loot","n":1},)"
            R"({"k":"recipe_source","recipe":13,"text":"Vendor"},)"
            R"({"item":14,"k":"item_suffix","name":"of Power","suffix":1},)"
            R"({"faction":"Horde","item":15,"k":"auction","min":5,"ruleset":"R"}])");
  // A character that gives only a name and a faction gets its name as key too.
  EXPECT_EQ(test::json_list(stream.characters),
            R"([{"faction":"Horde","key":"One","name":"One"}])");
  // The numeric build 11305 comes out as the text "11305".
  EXPECT_EQ(base::to_json(stream.client), R"({"build":"11305","locale":"enUS"})");
  EXPECT_EQ(stream.id, test::STREAM_ID);
  EXPECT_EQ(stream.source, "zelvik");
  // Extraction sets neither a sequence number nor the discovery flag.
  EXPECT_FALSE(stream.seq);
  EXPECT_FALSE(stream.discovery);
}

// A list, a number, a text and an empty table all give an empty stream. That stream still has its
// id and source, and empty client facts.
TEST(ExtractSightings, ADatabaseThatIsNoTableGivesAnEmptyStream) {
  // In the first database the sections sit inside a nested table rather than at the top, so the
  // "nodes" entry is never reached.
  for (const char* database : {"{ { nodes = { [1] = { { kind = \"herb\", x = 0, y = 0 } } } } }",
                               "42", "\"ZelvikDB\"", "{}"}) {
    const SightingStream stream = test::zelvik_stream(database);
    EXPECT_TRUE(stream.facts.empty()) << database;
    EXPECT_TRUE(stream.characters.empty()) << database;
    EXPECT_EQ(base::to_json(stream.client), "{}") << database;
    EXPECT_EQ(stream.id, test::STREAM_ID) << database;
    EXPECT_EQ(stream.source, "zelvik") << database;
  }
}

}  // namespace
}  // namespace quorvane::sightings
