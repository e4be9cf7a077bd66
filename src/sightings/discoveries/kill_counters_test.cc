/*
 * Checks the merge rules on hand-built counters, and that empty() is true only when both the id
 * map and the name map are empty.
 */
#include "sightings/discoveries/kill_counters.h"

#include <gtest/gtest.h>

#include "sightings/discoveries/kill_test_support.h"

namespace quorvane::sightings {
namespace {

using testing::counters;

TEST(KillCounters, MergeKeepsTheLargerCountAndTheFirstKnownName) {
  KillCounters target = counters({{448, 12}, {299, 3, "Young Wolf"}, {30, 9, "Kobold"}},
                                 {{"Hogger", 2}, {"Murloc", 7}});
  const KillCounters source = counters({{448, 5, "Hogger"}, {299, 8, "Wolf"}, {30, 1, "Other"}},
                                       {{"Hogger", 6}, {"Murloc", 1}, {"Gnoll", 4}});
  merge_kill_counters(target, source);
  // Id 448 gains the source's name, id 299 keeps its own name but takes the source's count 8, and
  // id 30 keeps both. The name "Gnoll" is new and is added.
  EXPECT_EQ(target, counters({{448, 12, "Hogger"}, {299, 8, "Young Wolf"}, {30, 9, "Kobold"}},
                             {{"Hogger", 6}, {"Murloc", 7}, {"Gnoll", 4}}));
}

TEST(KillCounters, EmptyOnlyWhenBothMapsAre) {
  EXPECT_TRUE(KillCounters{}.empty());
  EXPECT_FALSE(counters({{1, 1}}).empty());
  EXPECT_FALSE(counters({}, {{"Hogger", 1}}).empty());
}

}  // namespace
}  // namespace quorvane::sightings
