/*
 * Checks the auction prices taken from market full scans: which markets count, how the faction is
 * found, the rank of items by auctions, and the cut to the first 500.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sightings/zelvik_fixture.h"

namespace quorvane::sightings {
namespace {

using test::ExtractCase;

// Case one: "Realm|Horde" names Alliance in its member, which is asked first, and its day is
// 172800 / 86400 = 2. "Realm|Alliance" stays Alliance and drops the float day and median. The key
// "|Horde" is long enough to count. No bar, lower-case "horde", fullScan = 1 or a blank realm skip
// the market. Case two: 100 ranks first but has min 0, so it is dropped, and floats count as 0
// auctions.
TEST(ZelvikMarkets, Cases) {
  const ExtractCase cases[] = {
      {"full scans only; the faction from the key's end or the market, Alliance first", R"({
         markets = {
           ["Realm|Horde"] = { fullScan = true, faction = "Alliance", realm = "Realm",
                               scannedAt = 172800,
                               items = { [5] = { auctions = 3, min = 10, median = 12, qty = 30 } } },
           ["Realm|Alliance"] = { fullScan = true, faction = "Horde", realm = " Realm ",
                                  scannedAt = 1.5,
                                  items = { [6] = { min = 7, median = 7.5, qty = -1 } } },
           ["Other|Horde"] = { fullScan = true, realm = "Other", scannedAt = 86399,
                               items = { [7] = { min = 1 } } },
           ["|Horde"] = { fullScan = true, realm = "R", scannedAt = -1,
                          items = { [8] = { min = 2 } } },
           ["OtherHorde"] = { fullScan = true, realm = "Other", items = { [9] = { min = 1 } } },
           ["Neutral"] = { fullScan = true, faction = "horde", realm = "Other",
                           items = { [9] = { min = 1 } } },
           ["Scan|Horde"] = { fullScan = 1, realm = "Other", items = { [9] = { min = 1 } } },
           ["NoRealm|Horde"] = { fullScan = true, realm = "  ", items = { [9] = { min = 1 } } } } })",
       R"([{"day":0,"faction":"Horde","item":7,"k":"auction","min":1,"ruleset":"Other"},)"
       R"({"faction":"Alliance","item":6,"k":"auction","min":7,"qty":-1,"ruleset":"Realm"},)"
       R"({"day":2,"faction":"Alliance","item":5,"k":"auction","median":12,"min":10,"qty":30,)"
       R"("ruleset":"Realm"},)"
       R"({"faction":"Horde","item":8,"k":"auction","min":2,"ruleset":"R"}])"},
      {"most auctions first, equal counts by item id", R"({ markets = { ["R|Horde"] = {
           fullScan = true, realm = "R", items = {
             [30] = { auctions = 5, min = 1 }, [4] = { auctions = 5, min = 1 },
             [100] = { auctions = 9, min = 0 }, [2] = { min = 3 }, [7] = { auctions = 2.5, min = 4 },
             [50] = { auctions = 1, min = 1.0 }, [60] = { auctions = 1, min = 6 },
             x = { auctions = 99, min = 1 } } } } })",
       R"([{"faction":"Horde","item":4,"k":"auction","min":1,"ruleset":"R"},)"
       R"({"faction":"Horde","item":30,"k":"auction","min":1,"ruleset":"R"},)"
       R"({"faction":"Horde","item":60,"k":"auction","min":6,"ruleset":"R"},)"
       R"({"faction":"Horde","item":2,"k":"auction","min":3,"ruleset":"R"},)"
       R"({"faction":"Horde","item":7,"k":"auction","min":4,"ruleset":"R"}])"},
  };
  test::expect_facts(cases);
}

// Of 600 items only the 500 with the most auctions are looked at; one of them without a price
// still takes its place.
TEST(ZelvikMarkets, OnlyTheFirstFiveHundredItems) {
  // Builds 600 item entries into one Lua table text.
  std::string items;
  for (int id = 1; id <= 600; ++id) {
    // Id 5 has 2 auctions, ids 101 to 600 have 1 and the other ids up to 100 have 0. The top 500
    // are therefore 5 and 101 to 599, which leaves 600 out.
    const int auctions = id == 5 ? 2 : id <= 100 ? 0 : 1;
    items += "[" + std::to_string(id) + "] = { auctions = " + std::to_string(auctions) +
             (id == 150 ? "" : ", min = 1") + " },\n";
  }
  // Only item 150 lacks "min": it still holds one of the 500 places, but it gives no record.
  const SightingStream stream = test::zelvik_stream(
      R"({ markets = { ["R|Horde"] = { fullScan = true, realm = "R", items = {)" + items +
      "} } } }");

  // 5 comes first, then the 498 ids from 101 to 599 other than 150, for 499 records in all.
  std::vector<std::int64_t> expected{5};
  for (int id = 101; id <= 599; ++id) {
    if (id != 150) expected.push_back(id);
  }
  std::vector<std::int64_t> ids;
  for (const auto& fact : stream.facts) ids.push_back(fact.get("item")->as_int());
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace quorvane::sightings
