/*
 * Checks, through a whole extraction, which character records come out. It shows names trimmed,
 * the full name preferred as key, the realm or the shown realm taken as ruleset, and which
 * characters give no record at all.
 */
#include <gtest/gtest.h>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

TEST(ZelvikCharacters, Records) {
  // Reading the expected records: "c" has no name, "d" writes its faction in lower case and "f" is
  // not a table, and none of the three gives a record. Jaina's realm is a number, so the trimmed
  // realmDisplay becomes her ruleset; her classID 8.0 and her progress, which is not a table, give
  // no class or level. F's empty realm text is still used in place of realmDisplay and gives no
  // ruleset.
  const SightingStream stream = test::zelvik_stream(R"({ characters = {
    b = { identity = { name = " Thrall ", fullName = "Thrall-Realm", faction = "Horde",
                       realm = "Realm", realmDisplay = "Shown", classID = 7, raceID = 2,
                       guild = " Warsong ", surname = "" },
          progress = { level = 60 } },
    a = { identity = { name = "Jaina", faction = "Alliance", realm = 5, realmDisplay = " Display ",
                       classID = 8.0 },
          progress = 12 },
    c = { identity = { fullName = "Nameless-Realm", faction = "Horde" },
          flightPaths = { [10] = { name = "Crossroads" } } },
    d = { identity = { name = "Lower", faction = "horde" } },
    e = { identity = { name = "F", faction = "Horde", realm = "", realmDisplay = "Shown" } },
    f = "not a table" } })");
  // The records come out in the order a, b, e of the members' keys, not in the written order b, a.
  EXPECT_EQ(test::json_list(stream.characters),
            R"([{"faction":"Alliance","key":"Jaina","name":"Jaina","ruleset":"Display"},)"
            R"({"class":7,"faction":"Horde","guild":"Warsong","key":"Thrall-Realm","level":60,)"
            R"("name":"Thrall","race":2,"ruleset":"Realm"},)"
            R"({"faction":"Horde","key":"F","name":"F"}])");
  // A character without a name gives no record but still its flight paths.
  EXPECT_EQ(test::json_list(stream.facts),
            R"([{"k":"flight_node","name":"Crossroads","node":10}])");
}

}  // namespace
}  // namespace quorvane::sightings
