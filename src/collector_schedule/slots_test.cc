/*
 * Checks the slot rule, the default schedule, the hours repair, the late-time spread and the wait
 * against one fixed clock reading, NOW, and one player hash, HASH. Their offsets into the 12- and
 * 24-hour periods are worked out here, so each expected time can be traced by hand.
 */
#include "collector_schedule/slots.h"

#include <gtest/gtest.h>

namespace quorvane::collector_schedule {
namespace {

using std::chrono::seconds;

constexpr std::uint64_t NOW = 1'700'000'000;  // 36,800 s into a 12-hour period
// This is 43,200 × 39,351, the last 12-hour boundary at or before NOW, and NOW minus it gives the
// 36,800 s above.
constexpr std::uint64_t PERIOD_START = 1'699'963'200;
constexpr std::uint64_t HASH = 1'000;  // offset 1,000 s; start-up spread 100 s

TEST(Slots, NextSlotIsAlwaysLaterThanT) {
  struct Case {
    std::uint64_t t, period, hash, slot;
  };
  // Each case gives t, period and hash, then the expected slot. A hash equal to t's offset
  // (36,800) lands on t itself and is pushed a whole period, while 36,801 lands one second after
  // t. A hash far beyond the period counts only by its remainder.
  const Case cases[] = {
      {NOW, 43'200, HASH, PERIOD_START + 43'200 + 1'000},  // this period's slot has passed
      {NOW, 43'200, 40'000, PERIOD_START + 40'000},        // still ahead in this period
      {NOW, 43'200, 36'800, NOW + 43'200},                 // exactly t is not after t
      {NOW, 43'200, 36'801, NOW + 1},                      // one second later is
      {NOW, 43'200, 43'200ULL * 1'000 + 40'000, PERIOD_START + 40'000},  // hash mod P
      {PERIOD_START, 43'200, 0, PERIOD_START + 43'200},
      {NOW, 86'400, 80'001, NOW + 1},  // 80,000 s into a 24-hour period
      {NOW, 86'400, HASH, 1'699'920'000 + 86'400 + 1'000},
      {0, 43'200, 0, 43'200},
  };
  for (const Case& c : cases) {
    const std::uint64_t slot = next_slot(c.t, c.period, c.hash);
    EXPECT_EQ(slot, c.slot) << c.t << " " << c.period << " " << c.hash;
    EXPECT_GT(slot, c.t);
  }
}

TEST(Slots, DefaultScheduleIsDueAtTheNextTwelveHourSlot) {
  // Offset 1,000 already lies behind 36,800, so the slot is the next period's start plus 1,000:
  // PERIOD_START + 43,200 + 1,000.
  EXPECT_EQ(default_schedule(NOW, HASH), (Schedule{12, 0, PERIOD_START + 44'200, std::nullopt}));
}

TEST(Slots, OnlyTwelveOrTwentyFourHoursAreKept) {
  for (std::uint64_t hours : {12ULL, 24ULL}) {
    // The fields are hours, success time, due and trophy retry, and valid hours must leave every
    // one untouched.
    Schedule s{hours, 5, 6, 7};
    EXPECT_FALSE(repair_hours(s, NOW, HASH));
    EXPECT_EQ(s, (Schedule{hours, 5, 6, 7}));
  }
  for (std::uint64_t hours : {0ULL, 6ULL, 13ULL, 48ULL}) {
    Schedule s{hours, 5, 6, 7};
    EXPECT_TRUE(repair_hours(s, NOW, HASH));
    // The success becomes NOW and due is recomputed as for a new player, but the trophy retry 7
    // survives.
    EXPECT_EQ(s, (Schedule{12, NOW, PERIOD_START + 44'200, 7})) << hours;
  }
}

TEST(Slots, LateTimesMoveIntoTheStartUpSpread) {
  // 1,000 mod 300 = 100, so a late time lands 100 s after NOW.
  constexpr std::uint64_t SPREAD = NOW + 100;
  struct Case {
    std::string label;
    Schedule before;
    bool changed;
    Schedule after;
  };
  // Lateness starts at 301 s, so a time 300 s behind stays. Once the earliest time is late, due
  // and trophy retry each move only when they are late themselves.
  const Case cases[] = {
      {"due 10 minutes ago", {12, 0, NOW - 600}, true, {12, 0, SPREAD}},
      {"due 301 s ago", {12, 0, NOW - 301}, true, {12, 0, SPREAD}},
      {"due exactly 300 s ago stays", {12, 0, NOW - 300}, false, {12, 0, NOW - 300}},
      {"due now", {12, 0, NOW}, false, {12, 0, NOW}},
      {"due ahead", {12, 0, NOW + 5'000}, false, {12, 0, NOW + 5'000}},
      {"late trophy retry only",
       {12, 0, NOW + 5'000, NOW - 400},
       true,
       {12, 0, NOW + 5'000, SPREAD}},
      {"late due, recent trophy retry",
       {12, 0, NOW - 1'000, NOW - 200},
       true,
       {12, 0, SPREAD, NOW - 200}},
      {"recent due, late trophy retry",
       {12, 0, NOW - 200, NOW - 400},
       true,
       {12, 0, NOW - 200, SPREAD}},
      {"both late", {12, 0, NOW - 90'000, NOW - 301}, true, {12, 0, SPREAD, SPREAD}},
      {"trophy retry ahead, due 300 s ago",
       {12, 0, NOW - 300, NOW + 10},
       false,
       {12, 0, NOW - 300, NOW + 10}},
  };
  for (const Case& c : cases) {
    Schedule s = c.before;
    EXPECT_EQ(spread_late_times(s, NOW, HASH), c.changed) << c.label;
    EXPECT_EQ(s, c.after) << c.label;
  }
}

TEST(Slots, NextWaitNeverDropsBelowOneSecond) {
  struct Case {
    Schedule s;
    seconds wait;
  };
  // The wait runs to the earlier of due and trophy retry, and any time at or before NOW, even
  // zero, gives one second.
  const Case cases[] = {
      {{12, 0, NOW + 500}, seconds(500)},
      {{12, 0, NOW + 500, NOW + 20}, seconds(20)},
      {{12, 0, NOW + 500, NOW + 900}, seconds(500)},
      {{12, 0, NOW + 1}, seconds(1)},
      {{12, 0, NOW}, seconds(1)},
      {{12, 0, NOW - 5'000}, seconds(1)},
      {{12, 0, NOW + 500, NOW - 1}, seconds(1)},
      {{12, 0, 0}, seconds(1)},
  };
  for (const Case& c : cases) EXPECT_EQ(next_wait(c.s, NOW), c.wait) << c.s.due;
}

TEST(Slots, AFarTimeIsWaitedForAYearAtATime) {
  const Schedule far{12, 0, 18'446'744'073'709'551'615ULL};
  // Due at the largest 64-bit value would mean a wait of centuries, so the result is capped at 366
  // days.
  EXPECT_EQ(next_wait(far, NOW), seconds(366 * 86'400));
}

}  // namespace
}  // namespace quorvane::collector_schedule
