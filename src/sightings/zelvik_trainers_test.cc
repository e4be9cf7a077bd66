/*
 * Checks the trainers met while preparing a character and the spells found by trainer GUID.
 */
#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

using test::ExtractCase;

// "abc" is no id, so Frost Armor goes out as spell 0 with cost -5 and level 2.0 dropped. { cost =
// 5 } and { id = 0, rank } give nothing. In case two, no map drops only the npc record, and npcID
// 0 drops everything.
TEST(ZelvikPreparationTrainers, Cases) {
  const ExtractCase cases[] = {
      {"the npc, its service, then its spells", R"({ preparationTrainers = { {
           npcID = 3000, map = 1429, x = 0.5, y = 0.25, name = "Trainer Bob", services = {
             { id = 133, name = " Fireball ", rank = "Rank 1", cost = 100, level = 1 },
             { id = "abc", name = "Frost Armor", cost = -5, level = 2.0 },
             { cost = 5 }, { id = 0, rank = "Rank 2" } } } } })",
       R"([{"how":"talk","k":"npc","map":1429,"name":"Trainer Bob","npc":3000,"x":0.5,"y":0.25},)"
       R"({"k":"service","npc":3000,"service":"trainer"},)"
       R"({"cost":100,"k":"trainer","level":1,"name":"Fireball","npc":3000,"rank":"Rank 1",)"
       R"("spell":133},)"
       R"({"k":"trainer","name":"Frost Armor","npc":3000,"spell":0}])"},
      {"without a map still the service and the spells", R"({ preparationTrainers = {
           b = { npcID = 3001, x = 0.5, y = 0.5, services = { { id = 116, cost = 0 } } },
           a = { npcID = 0, map = 1, x = 0.5, y = 0.5, services = { { id = 117 } } } } })",
       R"([{"k":"service","npc":3001,"service":"trainer"},)"
       R"({"cost":0,"k":"trainer","npc":3001,"spell":116}])"},
  };
  test::expect_facts(cases);
}

// Creature and Vehicle GUIDs yield npcs 3100 and 99, while the Player GUID yields nothing. Level
// 1.5 is dropped, and entries without a spell or npc are skipped.
TEST(ZelvikTrainersByGuid, Cases) {
  const ExtractCase cases[] = {
      {"spells by the trainer's GUID", R"({ trainer = {
           { { npc = "Creature-0-1-2-3-3100-0000", id = 10, level = 1.5 } },
           { { npc = "Player-1-2-3-4-5-6", id = 11 },
             { npc = "Vehicle-0-1-2-3-99-0", name = "Ride" },
             { npc = "Creature-0-1-2-3-3100-0000" }, { id = 12 } } } })",
       R"([{"k":"trainer","npc":3100,"spell":10},)"
       R"({"k":"trainer","name":"Ride","npc":99,"spell":0}])"},
  };
  test::expect_facts(cases);
}

}  // namespace
}  // namespace quorvane::sightings
