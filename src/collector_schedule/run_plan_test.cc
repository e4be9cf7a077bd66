/*
 * Drives plan_run and finish_run directly with fixed times, a fixed hash and two jitters: LOW
 * draws nothing and HIGH the whole quarter, giving the shortest and longest delay for a back-off.
 * The tables check flags and provisional times, the doubling and capping of the back-off for each
 * failing outcome, truncation to whole seconds, retry-only runs, successes and the trophy retry.
 * Each Schedule is built from braces in the order hours, last_success, due, cabinet_retry.
 */
#include "collector_schedule/run_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "collector_schedule/slots.h"

namespace quorvane::collector_schedule {
namespace {

using namespace std::chrono_literals;
using sightings::DeliveryOutcome;

constexpr std::uint64_t NOW = 1'700'000'000;
constexpr std::uint64_t HASH = 1'000;

const Jitter LOW = [](std::chrono::milliseconds) { return 0ms; };
const Jitter HIGH = [](std::chrono::milliseconds d) { return d; };

TEST(RunPlan, FlagsAndProvisionalTimes) {
  struct Case {
    std::string label;
    Schedule before;
    bool retry_counts;
    std::optional<RunFlags> flags;
    Schedule after;
  };
  // A due run sets both times to NOW + 300 whatever they were, even a cabinet time that was absent
  // or still to come.
  const Case cases[] = {
      {"due has come",
       {12, 0, NOW},
       false,
       RunFlags{true, true, false},
       {12, 0, NOW + 300, NOW + 300}},
      {"due has come, retry too",
       {12, 0, NOW - 10, NOW + 50},
       true,
       RunFlags{true, true, false},
       {12, 0, NOW + 300, NOW + 300}},
      {"only the trophy retry",
       {12, 0, NOW + 9'000, NOW},
       false,
       RunFlags{false, true, false},
       {12, 0, NOW + 9'000, NOW + 300}},
      {"a counting retry before due",
       {12, 0, NOW + 9'000},
       true,
       RunFlags{true, false, true},
       {12, 0, NOW + 9'000}},
      {"a counting retry and the trophy retry",
       {12, 0, NOW + 9'000, NOW - 5},
       true,
       RunFlags{true, true, true},
       {12, 0, NOW + 9'000, NOW + 300}},
      {"nothing due", {12, 0, NOW + 1, NOW + 2}, false, std::nullopt, {12, 0, NOW + 1, NOW + 2}},
  };
  for (const Case& c : cases) {
    Schedule s = c.before;
    EXPECT_EQ(plan_run(s, NOW, c.retry_counts), c.flags) << c.label;
    EXPECT_EQ(s, c.after) << c.label;
  }
}

// Runs that all end in `outcome`, each starting when the last one set `due`; the delays they got.
std::vector<std::uint64_t> delays(std::vector<DeliveryOutcome> outcomes, const Jitter& jitter,
                                  Backoff& backoff) {
  std::vector<std::uint64_t> got;
  // Due at NOW, and each later run starts at the `due` it was given, so every run here is a due
  // run and never retry-only.
  Schedule s{12, 0, NOW};
  std::uint64_t now = NOW;
  for (DeliveryOutcome outcome : outcomes) {
    const RunFlags flags = *plan_run(s, now, false);
    const std::uint64_t end = now + 17;  // the run took a while
    finish_run(s, backoff, flags, {.outcome = outcome}, end, HASH, jitter);
    // Measured from the run's end, so the 17 s the run took never shows in the delays.
    got.push_back(s.due - end);
    now = s.due;
  }
  return got;
}

// The back-offs used are 300, 600, and so on up to 19'200, then the 21'600 cap; LOW waits three
// quarters of each, so the cap gives 16'200.
TEST(RunPlan, RetryBackOffDoublesToSixHours) {
  const std::vector<DeliveryOutcome> nine(9, DeliveryOutcome::Retry);
  Backoff low;
  EXPECT_EQ(delays(nine, LOW, low), (std::vector<std::uint64_t>{225, 450, 900, 1'800, 3'600, 7'200,
                                                                14'400, 16'200, 16'200}));
  // Doubling from the cap stays at the cap.
  EXPECT_EQ(low.secs, 21'600u);
  Backoff high;
  EXPECT_EQ(delays(nine, HIGH, high), (std::vector<std::uint64_t>{300, 600, 1'200, 2'400, 4'800,
                                                                  9'600, 19'200, 21'600, 21'600}));
}

// The back-off reaches 3'600 on the fifth run; LOW then waits 2'700 each time.
TEST(RunPlan, BudgetBackOffStopsAtAnHour) {
  const std::vector<DeliveryOutcome> six(6, DeliveryOutcome::BudgetSpent);
  Backoff low;
  EXPECT_EQ(delays(six, LOW, low),
            (std::vector<std::uint64_t>{225, 450, 900, 1'800, 2'700, 2'700}));
  Backoff high;
  EXPECT_EQ(delays(six, HIGH, high),
            (std::vector<std::uint64_t>{300, 600, 1'200, 2'400, 3'600, 3'600}));
  EXPECT_EQ(high.secs, 3'600u);
}

// Eight retries bring the back-off to 21'600; the spent budget holds it to 3'600 and doubling
// stays at that cap, so the last retry also waits 3'600 and leaves 7'200.
TEST(RunPlan, BothOutcomesShareOneBackOff) {
  std::vector<DeliveryOutcome> outcomes(8, DeliveryOutcome::Retry);
  outcomes.push_back(DeliveryOutcome::BudgetSpent);
  outcomes.push_back(DeliveryOutcome::Retry);
  Backoff backoff;
  const std::vector<std::uint64_t> got = delays(outcomes, HIGH, backoff);
  EXPECT_EQ(got[7], 21'600u);
  EXPECT_EQ(got[8], 3'600u) << "a spent budget waits at most an hour";
  EXPECT_EQ(got[9], 3'600u) << "and leaves the back-off at its own cap";
  EXPECT_EQ(backoff.secs, 7'200u);
}

TEST(RunPlan, TheDelayKeepsWholeSecondsOfTheDrawnMilliseconds) {
  Schedule s{12, 0, NOW};
  Backoff backoff;
  const RunFlags flags = *plan_run(s, NOW, false);
  std::chrono::milliseconds asked{};
  // b = 300 gives a quarter of 75'000 ms; drawing 74'999 ms makes 299'999 ms, which is cut to 299
  // s.
  const Jitter almost = [&](std::chrono::milliseconds d) {
    asked = d;
    return d - 1ms;
  };
  finish_run(s, backoff, flags, {.outcome = DeliveryOutcome::Retry}, NOW, HASH, almost);
  EXPECT_EQ(asked, 75'000ms);
  EXPECT_EQ(s.due, NOW + 299);  // 299.999 s
}

TEST(RunPlan, ARetryOnlyRunKeepsTheBackOffAndNeverDelaysDue) {
  // With the back-off at 600 s the retry comes 450 s after the run at the earliest.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{NOW + 40'000, NOW + 450},
                                                           {NOW + 100, NOW + 100}};
  for (const auto& [due, expected] : cases) {
    Schedule s{12, 0, due};
    Backoff backoff{600};
    // `due` lies ahead and the retry counts, so plan_run returns retry_only and sets no
    // provisional `due`.
    const RunFlags flags = *plan_run(s, NOW, true);
    ASSERT_TRUE(flags.retry_only);
    finish_run(s, backoff, flags, {.outcome = DeliveryOutcome::Retry}, NOW, HASH, LOW);
    EXPECT_EQ(s.due, expected);
    EXPECT_EQ(s.last_success, 0u);
    EXPECT_EQ(backoff.secs, 600u);
  }
}

// The seven outcomes listed here, each with both periods, move `due` to the next slot after the
// run's end and reset the back-off.
TEST(RunPlan, EveryOtherOutcomeOfADueDeliveryIsASuccess) {
  for (DeliveryOutcome outcome :
       {DeliveryOutcome::Off, DeliveryOutcome::Normal, DeliveryOutcome::Paused,
        DeliveryOutcome::SignedOut, DeliveryOutcome::UpdateRequired, DeliveryOutcome::Rejected,
        DeliveryOutcome::Discoveries}) {
    for (std::uint64_t hours : {12ULL, 24ULL}) {
      Schedule s{hours, 5, NOW};
      Backoff backoff{4'800};
      const RunFlags flags = *plan_run(s, NOW, false);
      finish_run(s, backoff, flags, {.outcome = outcome}, NOW + 60, HASH, HIGH);
      EXPECT_EQ(s.last_success, NOW + 60);
      EXPECT_EQ(s.due, next_slot(NOW + 60, hours * 3'600, HASH));
      EXPECT_EQ(backoff.secs, 300u);
    }
  }
}

// `due` lies ahead and only the trophy time has come, so delivery is not due; the report's
// outcome, even Retry, never touches `due` or the back-off.
TEST(RunPlan, TheTrophyRetryComesFromTheRunUnlessTheJobFailed) {
  struct Case {
    std::string label;
    RunReport report;
    std::optional<std::uint64_t> cabinet_retry;
  };
  const Case cases[] = {
      {"the step set a time", {DeliveryOutcome::Normal, NOW + 7'000, false}, NOW + 7'000},
      {"the step gave none", {DeliveryOutcome::Normal, std::nullopt, false}, std::nullopt},
      {"the job failed", {DeliveryOutcome::Retry, NOW + 7'000, true}, NOW + 300},
  };
  for (const Case& c : cases) {
    Schedule s{12, 0, NOW + 9'000, NOW};
    Backoff backoff;
    const RunFlags flags = *plan_run(s, NOW, false);
    ASSERT_FALSE(flags.delivery_due);
    finish_run(s, backoff, flags, c.report, NOW + 5, HASH, LOW);
    EXPECT_EQ(s.cabinet_retry, c.cabinet_retry) << c.label;
    EXPECT_EQ(s.due, NOW + 9'000u) << c.label << ": no delivery was due";
    EXPECT_EQ(s.last_success, 0u) << c.label;
    EXPECT_EQ(backoff.secs, 300u) << c.label;
  }
}

// A failed job on a due run keeps the provisional NOW + 300 for the cabinet, while the Retry
// outcome still backs off: 225 s with LOW and the back-off doubled to 600.
TEST(RunPlan, AFailedJobOnADueRunBacksOff) {
  Schedule s{12, 0, NOW, NOW + 50};
  Backoff backoff;
  const RunFlags flags = *plan_run(s, NOW, false);
  finish_run(s, backoff, flags, {DeliveryOutcome::Retry, std::nullopt, true}, NOW + 5, HASH, LOW);
  EXPECT_EQ(s, (Schedule{12, 0, NOW + 5 + 225, NOW + 300}));
  EXPECT_EQ(backoff.secs, 600u);
}

}  // namespace
}  // namespace quorvane::collector_schedule
