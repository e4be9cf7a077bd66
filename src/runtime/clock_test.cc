/*
 * Drives ManualClock and the system clock with small coroutines that sleep and then record who
 * woke, either started with start() and run with settle() from test::LoopTest, or spawned on a
 * Runtime. A test changes the clock only after settle() or polling has let each task reach its
 * sleep, because sleepers() counts only sleeps already registered.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"

namespace quorvane::runtime {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

Task<void> sleep_and_record(Clock& clock, std::chrono::milliseconds d, std::vector<int>& woken,
                            int id) {
  co_await clock.sleep_for(d);
  woken.push_back(id);
}

Task<void> sleep_unless(Clock& clock, std::chrono::milliseconds d, Notifier& stop, int& winner) {
  // The race gives a variant whose index is 0 when the sleep ended first and 1 when the notifier
  // did; asio cancels the losing branch.
  auto result = co_await (clock.sleep_for(d) || stop.wait());
  winner = static_cast<int>(result.index());
}

class ManualClockTest : public test::LoopTest {
 protected:
  ManualClock clock_;
  std::vector<int> woken_;
};

TEST_F(ManualClockTest, SleepersWakeInDeadlineOrderOnlyWhenTheirTimeHasCome) {
  start(sleep_and_record(clock_, 30s, woken_, 30));
  start(sleep_and_record(clock_, 10s, woken_, 10));
  start(sleep_and_record(clock_, 20s, woken_, 20));
  start(sleep_and_record(clock_, 10s, woken_, 11));  // same deadline: after the earlier sleeper
  settle();
  EXPECT_EQ(clock_.sleepers(), 4u);

  // This is one millisecond short of the earliest deadline of 10 s, so nobody may wake yet.
  clock_.advance(9'999ms);
  settle();
  EXPECT_TRUE(woken_.empty());

  // The total is now exactly 10 s, so both 10 s sleepers wake, and 10 comes before 11 because it
  // went to sleep first.
  clock_.advance(1ms);
  settle();
  EXPECT_EQ(woken_, (std::vector<int>{10, 11}));

  clock_.advance(1h);
  settle();
  EXPECT_EQ(woken_, (std::vector<int>{10, 11, 20, 30}));
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(ManualClockTest, NonPositiveSleepEndsAtOnce) {
  start(sleep_and_record(clock_, 0ms, woken_, 1));
  start(sleep_and_record(clock_, -5ms, woken_, 2));
  settle();
  EXPECT_EQ(woken_, (std::vector<int>{1, 2}));
}

TEST_F(ManualClockTest, WallAndMonotonicTimeFollowAdvance) {
  struct Step {
    std::chrono::milliseconds advance;
    std::uint64_t unix_secs;
  };
  const auto start_steady = clock_.now();
  std::chrono::milliseconds total{0};
  // Wall seconds are truncated from the total: 999 ms stays at ...000, 1 ms more reaches ...001,
  // -5 s adds nothing, 43,200,500 ms brings the total to 43,201,500 ms (second ...043,201), and
  // the last 500 ms completes ...043,202.
  for (const Step& step :
       {Step{999ms, 1'700'000'000}, Step{1ms, 1'700'000'001}, Step{-5s, 1'700'000'001},
        Step{43'200'500ms, 1'700'043'201}, Step{500ms, 1'700'043'202}}) {
    clock_.advance(step.advance);
    // This mirrors the clamp in advance(), so the expected monotonic offset ignores the -5 s step.
    total += std::max(step.advance, 0ms);
    EXPECT_EQ(clock_.now_unix_secs(), step.unix_secs);
    EXPECT_EQ(now_unix_secs(clock_), step.unix_secs);
    EXPECT_EQ(clock_.now() - start_steady, total);
  }
  clock_.set_unix_secs(42);
  EXPECT_EQ(clock_.now_unix_secs(), 42u);
  EXPECT_EQ(clock_.now() - start_steady, total);  // setting the wall clock leaves monotonic time
}

TEST_F(ManualClockTest, CancelledSleepLeavesTheClock) {
  Notifier stop;
  int winner = -1;
  start(sleep_unless(clock_, 1h, stop, winner));
  settle();
  // If the sleep were not registered yet, the race could end without any sleeper ever being
  // cancelled.
  ASSERT_EQ(clock_.sleepers(), 1u);
  stop.notify();
  settle();
  EXPECT_EQ(winner, 1);
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(ManualClockTest, DestroyingTheClockAbortsSleepers) {
  auto clock = std::make_unique<ManualClock>();
  bool aborted = false;
  start([](Clock& c, bool& aborted) -> Task<void> {
    try {
      co_await c.sleep_for(1h);
    } catch (const std::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
    }
  }(*clock, aborted));
  settle();
  // Destroying the clock while the task still sleeps must end that sleep with operation_aborted.
  clock.reset();
  settle();
  EXPECT_TRUE(aborted);
}

Task<void> sleep_then_fulfil(Clock& clock, std::chrono::milliseconds d, std::promise<void>& done) {
  co_await clock.sleep_for(d);
  done.set_value();
}

TEST(ManualClockRuntime, HalfADaySleepEndsOnAdvance) {
  auto clock = std::make_shared<ManualClock>();
  Runtime runtime(clock);
  std::promise<void> done;
  auto finished = done.get_future();
  runtime.spawn(sleep_then_fulfil(runtime.clock(), 43'200s, done));
  // The task runs on runtime threads, so the test polls until it sleeps; advancing earlier would
  // leave the sleep pending.
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(43'200s);
  finished.get();
  EXPECT_EQ(clock->now_unix_secs(), 1'700'000'000u + 43'200u);
}

TEST(SystemClock, SleepIsCancellable) {
  Runtime runtime(system_clock(), 1, 1);
  Notifier stop;
  // Notifying first stores a pending wake-up, so the wait wins at once and the hour-long real
  // sleep is cancelled.
  stop.notify();
  int winner = -1;
  runtime.run_sync(sleep_unless(runtime.clock(), 1h, stop, winner));
  EXPECT_EQ(winner, 1);
  EXPECT_GT(system_clock()->now_unix_secs(), 1'600'000'000u);
}

}  // namespace
}  // namespace quorvane::runtime
