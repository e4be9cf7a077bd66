#include "runtime/notifier.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_loop.h"

namespace quorvane::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;

Task<void> wait_and_record(Notifier& notifier, std::vector<int>& woken, int id) {
  co_await notifier.wait();
  woken.push_back(id);
}

// Waits on `notifier` unless `rival` wakes first; records which one won.
Task<void> wait_against(Notifier& notifier, Notifier& rival, int& winner) {
  auto result = co_await (notifier.wait() || rival.wait());
  winner = static_cast<int>(result.index());
}

class NotifierTest : public test::LoopTest {
 protected:
  Notifier notifier_;
  std::vector<int> woken_;
};

TEST_F(NotifierTest, NotificationsWithNobodyWaitingCollapseIntoOneWakeUp) {
  notifier_.notify();
  notifier_.notify();
  notifier_.notify();
  EXPECT_TRUE(notifier_.has_pending());

  start(wait_and_record(notifier_, woken_, 1));
  settle();
  EXPECT_EQ(woken_, std::vector<int>{1});
  EXPECT_FALSE(notifier_.has_pending());

  start(wait_and_record(notifier_, woken_, 2));
  settle();
  EXPECT_EQ(woken_, std::vector<int>{1});  // the second wait blocks

  notifier_.notify();
  settle();
  EXPECT_EQ(woken_, (std::vector<int>{1, 2}));
  EXPECT_FALSE(notifier_.has_pending());
}

TEST_F(NotifierTest, NotifyWakesExactlyOneWaiterInArrivalOrder) {
  start(wait_and_record(notifier_, woken_, 1));
  start(wait_and_record(notifier_, woken_, 2));
  settle();
  ASSERT_TRUE(woken_.empty());

  notifier_.notify();
  settle();
  EXPECT_EQ(woken_, std::vector<int>{1});
  EXPECT_FALSE(notifier_.has_pending());  // the wake-up went to a waiter, none is stored

  notifier_.notify();
  settle();
  EXPECT_EQ(woken_, (std::vector<int>{1, 2}));
}

TEST_F(NotifierTest, CancelledWaitLeavesTheQueueAndEatsNoLaterWakeUp) {
  Notifier rival;
  int winner = -1;
  start(wait_against(notifier_, rival, winner));
  settle();

  rival.notify();
  settle();
  ASSERT_EQ(winner, 1);

  notifier_.notify();
  EXPECT_TRUE(notifier_.has_pending());
}

TEST_F(NotifierTest, WakeUpThatReachesACancelledWaiterIsGivenBack) {
  Notifier rival;
  int winner = -1;
  start(wait_against(notifier_, rival, winner));
  settle();

  // Both wake-ups are handed out before the task runs again; the rival's comes first, so the
  // notifier's waiter is cancelled after it was chosen. Its wake-up must not be lost with it.
  rival.notify();
  notifier_.notify();
  settle();
  ASSERT_EQ(winner, 1);
  EXPECT_TRUE(notifier_.has_pending());
}

TEST_F(NotifierTest, DestroyingTheNotifierAbortsItsWaiters) {
  auto notifier = std::make_unique<Notifier>();
  bool aborted = false;
  start([](Notifier& n, bool& aborted) -> Task<void> {
    try {
      co_await n.wait();
    } catch (const std::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
    }
  }(*notifier, aborted));
  settle();
  notifier.reset();
  settle();
  EXPECT_TRUE(aborted);
}

// The flag-then-notify pattern from plain threads: however the notifications collapse, the
// consumer always sees the last flag change.
Task<void> consume_until(Notifier& notifier, std::atomic<int>& produced, int total) {
  while (produced.load() < total) co_await notifier.wait();
}

TEST(NotifierThreads, NoWakeUpIsLostAcrossThreads) {
  constexpr int PER_THREAD = 2000;
  constexpr int THREADS = 4;
  Runtime runtime(system_clock(), 2, 1);
  Notifier notifier;
  std::atomic<int> produced{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < THREADS; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < PER_THREAD; ++i) {
        produced.fetch_add(1);
        notifier.notify();
      }
    });
  }
  // Returns only if the last change was followed by a wake-up the consumer saw.
  runtime.run_sync(consume_until(notifier, produced, PER_THREAD * THREADS));
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(produced.load(), PER_THREAD * THREADS);
}

}  // namespace
}  // namespace quorvane::runtime
