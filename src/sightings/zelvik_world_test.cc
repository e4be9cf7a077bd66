/*
 * Table-driven tests of the world extractors. Each case has a description, an add-on table in Lua
 * syntax and the JSON facts expected from it, and each group is handed to expect_facts. The
 * expected records list their keys in ascending order, and within a case their order follows the
 * traversal: map, quest or name keys in key byte order, then entries in list order.
 */
#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

using test::ExtractCase;

TEST(ZelvikNodes, Cases) {
  // The item cases show that an integer float (12.0) is no id but a numeric string is. The order
  // case puts map 10 before 9 because "10" sorts first by bytes. The value under [12] is not a
  // table, so it contributes nothing.
  const ExtractCase cases[] = {
      {"ore at the map's edges, an integer position written as floats, no item",
       R"({ nodes = { [1411] = { { kind = "ore", x = 0, y = 1 } } } })",
       R"([{"k":"node","kind":"ore","map":1411,"x":0.0,"y":1.0}])"},
      {"item kept when it is an id", R"({ nodes = { [1411] = {
           { kind = "herb", x = 0.25, y = 0.5, item = 2447 },
           { kind = "fish", x = 0.25, y = 0.5, item = 12.0 },
           { kind = "ore", x = 0.25, y = 0.5, item = "2770" } } } })",
       R"([{"item":2447,"k":"node","kind":"herb","map":1411,"x":0.25,"y":0.5},)"
       R"({"k":"node","kind":"fish","map":1411,"x":0.25,"y":0.5},)"
       R"({"item":2770,"k":"node","kind":"ore","map":1411,"x":0.25,"y":0.5}])"},
      {"kinds are exact; both coordinates must lie from 0 to 1", R"({ nodes = { [1411] = {
           { kind = "Herb", x = 0.5, y = 0.5 }, { kind = "gem", x = 0.5, y = 0.5 },
           { kind = "ore ", x = 0.5, y = 0.5 }, { x = 0.5, y = 0.5 },
           { kind = "herb", x = 1.2, y = 0.5 }, { kind = "herb", x = 0.5, y = -0.1 },
           { kind = "herb", x = "0.5", y = 0.5 }, { kind = "herb", x = 0.5 } } } })",
       "[]"},
      {"a map key that is no id skips its spots; maps come in key byte order", R"({ nodes = {
           [0] = { { kind = "herb", x = 0.5, y = 0.5 } },
           ["1.5"] = { { kind = "herb", x = 0.5, y = 0.5 } },
           [9] = { { kind = "herb", x = 0.5, y = 0.5 } },
           [10] = { { kind = "ore", x = 0.5, y = 0.5 }, { kind = "fish", x = 0.75, y = 0.5 } },
           [12] = "not a table" } })",
       R"([{"k":"node","kind":"ore","map":10,"x":0.5,"y":0.5},)"
       R"({"k":"node","kind":"fish","map":10,"x":0.75,"y":0.5},)"
       R"({"k":"node","kind":"herb","map":9,"x":0.5,"y":0.5}])"},
      {"a list of maps counts from 1", R"({ nodes = { { { kind = "herb", x = 0.5, y = 0.5 } } } })",
       R"([{"k":"node","kind":"herb","map":1,"x":0.5,"y":0.5}])"},
      {"not a table", R"({ nodes = 5 })", "[]"},
  };
  // Runs every case above; a mismatch names the case by its description.
  test::expect_facts(cases);
}

TEST(ZelvikNpcs, Cases) {
  // A string npcID "3370" is accepted, while 12.0 and 2147483648 are not. A map key "map" is no
  // id. A name of only spaces is dropped. "AH" and the number 1 name no service, so only npcs 1 to
  // 9 get one.
  const ExtractCase cases[] = {
      {"no coordinates: only the service",
       R"({ npcs = { [1454] = { { npcID = 8719, kind = "ah" } } } })",
       R"([{"k":"service","npc":8719,"service":"auction"}])"},
      {"a kind without a service: only the npc",
       R"({ npcs = { [1454] = { { npcID = 3312, kind = "vendor", x = 0.5, y = 0.75 } } } })",
       R"([{"how":"talk","k":"npc","map":1454,"npc":3312,"x":0.5,"y":0.75}])"},
      {"the npc, then its service; names trimmed", R"({ npcs = { [1454] = {
           { npcID = "3370", kind = "profession", x = 1, y = 0, name = "  Kithas  " },
           { npcID = 6929, kind = "inn", x = 0.5, y = 0.5, name = "   " } } } })",
       R"([{"how":"talk","k":"npc","map":1454,"name":"Kithas","npc":3370,"x":1.0,"y":0.0},)"
       R"({"k":"service","npc":3370,"service":"trainer"},)"
       R"({"how":"talk","k":"npc","map":1454,"npc":6929,"x":0.5,"y":0.5},)"
       R"({"k":"service","npc":6929,"service":"inn"}])"},
      {"every service the kinds name", R"({ npcs = { [1] = {
           { npcID = 1, kind = "inn" }, { npcID = 2, kind = "bank" }, { npcID = 3, kind = "mail" },
           { npcID = 4, kind = "repair" }, { npcID = 5, kind = "flight" },
           { npcID = 6, kind = "stable" }, { npcID = 7, kind = "barber" },
           { npcID = 8, kind = "healer" }, { npcID = 9, kind = "trainer" },
           { npcID = 10, kind = "AH" }, { npcID = 11, kind = 1 } } } })",
       R"([{"k":"service","npc":1,"service":"inn"},{"k":"service","npc":2,"service":"bank"},)"
       R"({"k":"service","npc":3,"service":"mail"},{"k":"service","npc":4,"service":"repair"},)"
       R"({"k":"service","npc":5,"service":"flight"},{"k":"service","npc":6,"service":"stable"},)"
       R"({"k":"service","npc":7,"service":"barber"},{"k":"service","npc":8,"service":"healer"},)"
       R"({"k":"service","npc":9,"service":"trainer"}])"},
      {"no valid npc id, or no valid map key: nothing", R"({ npcs = {
           [1454] = { { npcID = 12.0, kind = "ah", x = 0.5, y = 0.5 },
                      { npcID = 2147483648, kind = "ah" }, { kind = "bank", x = 0.5, y = 0.5 } },
           map = { { npcID = 5, kind = "ah", x = 0.5, y = 0.5 } } } })",
       "[]"},
  };
  // The fourth case also covers every service in the table except auction, which the first case
  // covers.
  test::expect_facts(cases);
}

TEST(ZelvikObjectiveSpots, Cases) {
  // Quest 33 precedes 783 by key byte order. The string map "1429" is accepted. Quest 0 and
  // objective 0 are rejected keys. Map 0, the missing "m" member, x = 2 and m = 1.0 each skip one
  // spot.
  const ExtractCase cases[] = {
      {"spots by quest, then objective, in order", R"({ objSpots = {
           [783] = { observed = {
             { { m = 1429, x = 0.5, y = 0.25 }, { m = "1429", x = 1, y = 1 } },
             { { m = 1430, x = 0, y = 0 } } } },
           [33] = { observed = { [3] = { { m = 12, x = 0.5, y = 0.5 } } } } } })",
       R"([{"i":3,"k":"quest_spot","map":12,"quest":33,"x":0.5,"y":0.5},)"
       R"({"i":1,"k":"quest_spot","map":1429,"quest":783,"x":0.5,"y":0.25},)"
       R"({"i":1,"k":"quest_spot","map":1429,"quest":783,"x":1.0,"y":1.0},)"
       R"({"i":2,"k":"quest_spot","map":1430,"quest":783,"x":0.0,"y":0.0}])"},
      {"bad quest, objective, map or position skip", R"({ objSpots = {
           [0] = { observed = { { { m = 1, x = 0.5, y = 0.5 } } } },
           [5] = { observed = { [0] = { { m = 1, x = 0.5, y = 0.5 } },
                                [1] = { { m = 0, x = 0.5, y = 0.5 }, { x = 0.5, y = 0.5 },
                                        { m = 1, x = 2, y = 0.5 }, { m = 1.0, x = 0.5, y = 0.5 } } } },
           [6] = { observed = "none" }, [7] = { { { m = 1, x = 0.5, y = 0.5 } } } } })",
       "[]"},
  };
  // Both objective-spot cases run here.
  test::expect_facts(cases);
}

TEST(ZelvikRares, Cases) {
  // The rare whose key is only spaces sorts before "Zzz" and loses its name. A guid that begins
  // "Vehicle" still gives an npc, while "Player", a missing last field and "10a" give none. The
  // map as the string "7" is accepted.
  const ExtractCase cases[] = {
      {"a rare with every member", R"({ rares = { ["  Mor'Ladim "] = {
           guid = "Creature-0-4372-0-15-522-000012AB34", mapID = 1431, x = 0.5, y = 1,
           level = 35, kind = "rareelite" } } })",
       R"([{"cls":"rareelite","how":"plate","k":"npc","level":35,"map":1431,"name":"Mor'Ladim",)"
       R"("npc":522,"x":0.5,"y":1.0}])"},
      {"optional members left out; rares in key order", R"({ rares = {
           ["Zzz"] = { guid = "Vehicle-0-1-2-3-99-0", mapID = "7", x = 0, y = 0,
                       level = 0, kind = "elite" },
           ["   "] = { guid = "Creature-0-1-2-3-100-0", mapID = 7, x = 0.5, y = 0.5,
                      level = 12.0, kind = "Rare" } } })",
       R"([{"how":"plate","k":"npc","map":7,"npc":100,"x":0.5,"y":0.5},)"
       R"({"how":"plate","k":"npc","map":7,"name":"Zzz","npc":99,"x":0.0,"y":0.0}])"},
      {"no npc, map or position: nothing", R"({ rares = {
           a = { guid = "Player-0-1-2-3-100-0", mapID = 7, x = 0.5, y = 0.5 },
           b = { guid = "Creature-0-1-2-3-100", mapID = 7, x = 0.5, y = 0.5 },
           c = { guid = "Creature-0-1-2-3-10a-0", mapID = 7, x = 0.5, y = 0.5 },
           d = { guid = "Creature-0-1-2-3-100-0", x = 0.5, y = 0.5 },
           e = { guid = "Creature-0-1-2-3-100-0", mapID = 7, x = 0.5, y = 1.5 } } })",
       "[]"},
  };
  // Each rare case checks the entire list of facts, so an extra record fails it too.
  test::expect_facts(cases);
}

}  // namespace
}  // namespace quorvane::sightings
