/*
 * Tests CancelSignal, CancelSlot and race on the test loop. Tasks are started with start and run
 * when settle is called, and ManualClock time moves only through advance. Results come back
 * through references or optionals that the tests check between steps. Each race case builds its
 * own clock, gate and signal. After the race it checks that no sleeper is left on the clock and
 * that the losing wait on the gate no longer holds a registration.
 */
#include "runtime/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runtime/notifier.h"
#include "runtime/test_loop.h"

namespace quorvane::runtime {
namespace {

using namespace std::chrono_literals;

// The limit is far beyond any step the tests take, so only the PassLimit case can time out.
constexpr std::chrono::milliseconds LIMIT = 600s;

Task<void> wait_and_count(CancelSignal signal, int& count) {
  co_await signal.wait();
  ++count;
}

Task<int> value_after(Notifier& gate, int value) {
  co_await gate.wait();
  co_return value;
}

Task<int> value_at_once(int value) {
  co_return value;
}

Task<int> failure_after(Notifier& gate) {
  co_await gate.wait();
  throw std::runtime_error("work failed");
}

// The result lands in out, so an empty optional means the race is still running.
Task<void> race_into(Task<int> work, CancelSignal cancel, Clock& clock,
                     std::optional<RaceResult<int>>& out) {
  out = co_await race(std::move(work), cancel, clock, LIMIT);
}

class CancelSignalTest : public test::LoopTest {};

TEST_F(CancelSignalTest, FireWakesEveryWaiterAndLaterWaitsEndAtOnce) {
  CancelSignal signal;
  CancelSignal copy = signal;
  int count = 0;
  start(wait_and_count(signal, count));
  start(wait_and_count(copy, count));
  settle();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(copy.fired());

  // Firing from another thread shows that fire works off the loop thread. The second fire on this
  // thread must change nothing.
  std::thread([signal]() mutable { signal.fire(); }).join();
  signal.fire();  // idempotent
  settle();
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(copy.fired());

  // A wait that starts after the signal has fired completes without any new fire.
  start(wait_and_count(copy, count));
  settle();
  EXPECT_EQ(count, 3);
}

TEST(CancelSignal, CopiesShareOneSignal) {
  CancelSignal a;
  CancelSignal b = a;
  CancelSignal c;
  EXPECT_TRUE(a.same_as(b));
  EXPECT_FALSE(a.same_as(c));
  b.fire();
  EXPECT_TRUE(a.fired());
  EXPECT_FALSE(c.fired());
}

TEST(CancelSlot, InstallFireAndClear) {
  CancelSlot slot;
  EXPECT_TRUE(slot.empty());
  slot.fire_and_clear();  // nothing to fire
  EXPECT_TRUE(slot.empty());

  CancelSignal first = slot.install();
  EXPECT_FALSE(slot.empty());
  EXPECT_FALSE(first.fired());

  // A newer sign-in ends the one waiting before it.
  CancelSignal second = slot.install();
  EXPECT_TRUE(first.fired());
  EXPECT_FALSE(second.fired());
  EXPECT_FALSE(first.same_as(second));

  slot.fire_and_clear();
  EXPECT_TRUE(second.fired());
  EXPECT_TRUE(slot.empty());
}

TEST(CancelSlot, ClearIfLeavesAnotherSignalInPlace) {
  CancelSlot slot;
  CancelSignal old_one = slot.install();
  CancelSignal newer = slot.install();

  // The second install already fired old_one. clear_if compares identity, so the slot keeps newer.
  slot.clear_if(old_one);  // the earlier sign-in finishing must not disarm the newer one
  ASSERT_FALSE(slot.empty());
  slot.fire_and_clear();
  EXPECT_TRUE(newer.fired());

  CancelSignal mine = slot.install();
  // Clearing its own signal empties the slot without firing it.
  slot.clear_if(mine);
  EXPECT_TRUE(slot.empty());
  EXPECT_FALSE(mine.fired());
}

class RaceTest : public test::LoopTest {
 protected:
  ManualClock clock_;
  Notifier gate_;
  CancelSignal cancel_;
  std::optional<RaceResult<int>> result_;
};

TEST_F(RaceTest, WhicheverEndsFirstDecidesAndTheLosersAreCancelled) {
  enum class Step { OpenGate, FireCancel, FireCancelBeforeStart, PassLimit };
  struct Case {
    const char* name;
    Step step;
    RaceEnd end;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"work first", Step::OpenGate, RaceEnd::Done, 7},
      {"cancel first", Step::FireCancel, RaceEnd::Cancelled, std::nullopt},
      {"cancel already fired", Step::FireCancelBeforeStart, RaceEnd::Cancelled, std::nullopt},
      {"time-out first", Step::PassLimit, RaceEnd::TimedOut, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Notifier gate;
    CancelSignal cancel;
    std::optional<RaceResult<int>> result;
    // Firing before start makes cancel.wait complete at once, so the race ends Cancelled without
    // the gate ever opening.
    if (c.step == Step::FireCancelBeforeStart) cancel.fire();
    start(race_into(value_after(gate, 7), cancel, clock, result));
    settle();

    switch (c.step) {
      case Step::OpenGate:
        gate.notify();
        break;
      case Step::FireCancel:
        cancel.fire();
        break;
      case Step::FireCancelBeforeStart:
        break;
      case Step::PassLimit:
        // At 599999ms the sleep must still be pending. The last 1ms brings elapsed to exactly 600s
        // and ends it.
        clock.advance(LIMIT - 1ms);
        settle();
        EXPECT_FALSE(result);
        clock.advance(1ms);
        break;
    }
    settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, c.end);
    EXPECT_EQ(result->value, c.value);

    // Nothing of the race is left behind: no sleeper on the clock, and a losing wait on the gate
    // does not eat the next wake-up.
    EXPECT_EQ(clock.sleepers(), 0u);
    if (c.end != RaceEnd::Done) {
      // If the losing gate wait were still registered, it would eat this notify. has_pending shows
      // the notify was left for a later waiter.
      gate.notify();
      EXPECT_TRUE(gate.has_pending());
    }
  }
}

TEST_F(RaceTest, WorkThatNeverSuspendsWins) {
  // value_at_once completes on its first run, while the other two branches, a wait on a fresh
  // signal and a 600s sleep, both suspend.
  start(race_into(value_at_once(42), cancel_, clock_, result_));
  settle();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->end, RaceEnd::Done);
  EXPECT_EQ(result_->value, 42);
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(RaceTest, ExceptionFromTheWorkEndsTheRaceAtOnce) {
  std::string error;
  start([](Task<int> work, CancelSignal cancel, Clock& clock, std::string& error) -> Task<void> {
    try {
      co_await race(std::move(work), cancel, clock, LIMIT);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }(failure_after(gate_), cancel_, clock_, error));
  settle();
  // The work throws only once the gate opens. race rethrows the exception, and the clock sleep
  // must still be gone afterwards.
  gate_.notify();
  settle();
  EXPECT_EQ(error, "work failed");
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(RaceTest, VoidWorkReportsHowItEnded) {
  std::optional<RaceEnd> end;
  start([](Notifier& gate, CancelSignal cancel, Clock& clock,
           std::optional<RaceEnd>& end) -> Task<void> {
    // Notifier::wait gives a Task<void>, so race takes the RaceResult<void> branch, which carries
    // only end.
    auto result = co_await race(gate.wait(), cancel, clock, LIMIT);
    end = result.end;
  }(gate_, cancel_, clock_, end));
  settle();
  cancel_.fire();
  settle();
  EXPECT_EQ(end, RaceEnd::Cancelled);
}

}  // namespace
}  // namespace quorvane::runtime
