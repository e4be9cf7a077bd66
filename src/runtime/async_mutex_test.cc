#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <vector>

#include "runtime/cancel.h"
#include "runtime/notifier.h"
#include "runtime/test_loop.h"

namespace quorvane::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;

// Takes the lock, records itself, and holds the lock across a wait for `release`.
Task<void> hold_until(AsyncMutex& mutex, Notifier& release, std::vector<int>& order, int id) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
  co_await release.wait();
}

// Like hold_until, but gives up when `give_up` fires first.
Task<void> hold_unless(AsyncMutex& mutex, CancelSignal give_up, Notifier& release,
                       std::vector<int>& order, int id) {
  auto result = co_await (mutex.lock() || give_up.wait());
  if (result.index() != 0) co_return;
  order.push_back(id);
  co_await release.wait();
}

class AsyncMutexTest : public test::LoopTest {
 protected:
  AsyncMutex mutex_;
  Notifier release_;
  std::vector<int> order_;
};

TEST_F(AsyncMutexTest, WaitersGetTheLockInArrivalOrderAndHoldItAcrossWaits) {
  auto holder = mutex_.try_lock();
  ASSERT_TRUE(holder);
  for (int id : {1, 2, 3}) start(hold_until(mutex_, release_, order_, id));
  settle();
  EXPECT_TRUE(order_.empty());

  holder.reset();
  settle();
  EXPECT_EQ(order_, std::vector<int>{1});
  EXPECT_FALSE(mutex_.try_lock());  // held by task 1 while it waits

  for (auto expected : {std::vector<int>{1, 2}, std::vector<int>{1, 2, 3}}) {
    release_.notify();
    settle();
    EXPECT_EQ(order_, expected);
    EXPECT_FALSE(mutex_.try_lock());
  }

  release_.notify();
  settle();
  EXPECT_TRUE(mutex_.try_lock());
}

TEST_F(AsyncMutexTest, MovedGuardKeepsTheLockAndMoveAssignReleasesTheOldOne) {
  AsyncMutex other;
  auto first = mutex_.try_lock();
  ASSERT_TRUE(first);
  AsyncMutex::Guard moved = std::move(*first);
  first.reset();  // the moved-from guard owns nothing
  EXPECT_TRUE(moved.owns_lock());
  EXPECT_FALSE(mutex_.try_lock());

  auto second = other.try_lock();
  ASSERT_TRUE(second);
  moved = std::move(*second);
  EXPECT_TRUE(mutex_.try_lock());
  EXPECT_FALSE(other.try_lock());

  moved.unlock();
  EXPECT_FALSE(moved.owns_lock());
  EXPECT_TRUE(other.try_lock());
}

TEST_F(AsyncMutexTest, CancelledWaiterLeavesTheQueue) {
  struct Case {
    const char* name;
    bool cancel_after_hand_over;  // cancelled just as the lock reaches it, before it runs
  };
  for (const Case& c : {Case{"while queued", false}, Case{"as the lock reaches it", true}}) {
    SCOPED_TRACE(c.name);
    AsyncMutex mutex;
    Notifier release;
    std::vector<int> order;
    CancelSignal give_up;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    start(hold_unless(mutex, give_up, release, order, 1));
    start(hold_until(mutex, release, order, 2));
    settle();

    if (c.cancel_after_hand_over) {
      // Both resumptions are posted before either runs; the give-up runs first.
      give_up.fire();
      holder.reset();
    } else {
      give_up.fire();
      settle();
      holder.reset();
    }
    settle();
    EXPECT_EQ(order, std::vector<int>{2});

    release.notify();
    settle();
    EXPECT_TRUE(mutex.try_lock());
  }
}

TEST_F(AsyncMutexTest, GuardOutlivesTheMutexObject) {
  auto mutex = std::make_unique<AsyncMutex>();
  auto guard = mutex->try_lock();
  ASSERT_TRUE(guard);
  mutex.reset();
  guard.reset();  // unlocking must not touch the destroyed object
}

}  // namespace
}  // namespace quorvane::runtime
