/*
 * Checks the travel sections together: flight nodes, flight masters and inns, flight times, and
 * quest places taken from routes.
 */
#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

using test::ExtractCase;

// Case three: y = 1 gives 1.0, and the string ids "306" and "1412" are accepted. Blank fullName
// falls back to " Jaina " trimmed, and without an identity seen_by is absent. "T", "th", map 0, a
// missing y, quest 305.0 and a bare "t" are dropped.
TEST(ZelvikTravel, Cases) {
  // Crossroads moves from 10 to 20. Master 500 finds 20 after trimming, while "Unknown", the
  // number 5 and key x fail. Flights come out in key byte order, so the route starting with a
  // space is first. Nowhere, 0 seconds, 45.0 seconds and "Orgrimmar>Crossroads" fail. Case two:
  // with no paths known, only the inn remains.
  const ExtractCase cases[] = {
      {"flight paths, then masters and inns, then flight times; a later name wins", R"({
         characters = {
           ["A-Realm"] = { flightPaths = { [10] = { name = "Crossroads" },
                                           [11] = { name = " Orgrimmar " }, [12] = {},
                                           [13] = { name = "Orgrimmar > Undercity" },
                                           [0] = { name = "Nowhere" } } },
           ["B-Realm"] = { flightPaths = { [20] = { name = "Crossroads" } },
                           guideServices = {
                             masters = { [500] = " Crossroads ", [501] = "Unknown",
                                         [502] = 5, x = "Orgrimmar" },
                             inns = { [600] = true, y = 1 } } } },
         flights = { ["Crossroads > Orgrimmar"] = 120, [" Orgrimmar  >  Crossroads "] = 30,
                     ["Orgrimmar > Crossroads"] = 0, ["Orgrimmar>Crossroads"] = 50,
                     ["Crossroads > Orgrimmar > Undercity"] = 60,
                     ["Crossroads > Nowhere"] = 70, ["Crossroads > Crossroads"] = 45.0 } })",
       R"([{"k":"flight_node","name":"Crossroads","node":10},)"
       R"({"k":"flight_node","name":"Orgrimmar","node":11},{"k":"flight_node","node":12},)"
       R"({"k":"flight_node","name":"Orgrimmar > Undercity","node":13},)"
       R"({"k":"flight_node","name":"Crossroads","node":20},)"
       R"({"k":"flight_node","node":20,"npc":500},{"k":"service","npc":500,"service":"flight"},)"
       R"({"k":"service","npc":600,"service":"inn"},)"
       R"({"from":11,"k":"flight_time","secs":30,"to":20},)"
       R"({"from":20,"k":"flight_time","secs":120,"to":11},)"
       R"({"from":20,"k":"flight_time","secs":60,"to":13}])"},
      {"no flight path known: masters and flights give nothing, inns still count", R"({
         characters = { { guideServices = { masters = { [500] = "" }, inns = { [600] = 1 } } } },
         flights = { [" > "] = 10 } })",
       R"([{"k":"service","npc":600,"service":"inn"}])"},
      {"quest places on the route, seen by the display name", R"({ characters = {
         x = { identity = { fullName = " Thrall-Realm ", name = "Thrall" }, route = {
                 { "t", 300, 0, 0, 1411, 0.5, 1 }, { "T", 301, 0, 0, 1411, 0.5, 0.5 },
                 { "th", 302, 0, 0, 1411, 0.5, 0.5 }, { "h", 303, nil, nil, 1411, 0.25, 0.75 },
                 { "h", 304, 0, 0, 0, 0.1, 0.2 }, { "t", 305, 0, 0, 1411, 0.1 },
                 { "t", 305.0, 0, 0, 1411, 0.1, 0.1 }, "t" } },
         y = { identity = { fullName = "  ", name = " Jaina " },
               route = { { "h", "306", 0, 0, "1412", 0, 0 } } },
         z = { route = { { "t", 307, 0, 0, 1413, 1, 1 } } } } })",
       R"([{"k":"quest_place","map":1411,"quest":300,"role":"start","seen_by":"Thrall-Realm",)"
       R"("x":0.5,"y":1.0},)"
       R"({"k":"quest_place","map":1411,"quest":303,"role":"end","seen_by":"Thrall-Realm",)"
       R"("x":0.25,"y":0.75},)"
       R"({"k":"quest_place","map":1412,"quest":306,"role":"end","seen_by":"Jaina",)"
       R"("x":0.0,"y":0.0},)"
       R"({"k":"quest_place","map":1413,"quest":307,"role":"start","x":1.0,"y":1.0}])"},
  };
  test::expect_facts(cases);
}

}  // namespace
}  // namespace quorvane::sightings
