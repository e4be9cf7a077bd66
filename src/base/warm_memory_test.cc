#include "base/warm_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvane::base {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> asked{0};
std::atomic<int> keeps_for{0};  // how many more times the keeper says it still keeps memory
std::atomic<bool> asked_for_all{false};
std::atomic<Clock::rep> oldest_kept{0};  // the last `unused_since`, as ticks before the asking

bool test_keeper(Clock::time_point unused_since) {
  if (unused_since == Clock::time_point::max()) {
    asked_for_all = true;
    return false;
  }
  oldest_kept = (Clock::now() - unused_since).count();
  ++asked;
  return keeps_for.fetch_sub(1) > 1;
}

bool wait_until_asked(int times) {
  const auto deadline = Clock::now() + 20 * KEEP_WARM_FOR;
  while (asked.load() < times && Clock::now() < deadline) {
    std::this_thread::sleep_for(KEEP_WARM_FOR / 20);
  }
  return asked.load() >= times;
}

// A keeper is asked to give back what it has not used for KEEP_WARM_FOR, again while it still
// keeps something and no more once it keeps nothing; keeping memory again starts the asking anew,
// and give_back_warm_memory asks for everything at once.
TEST(WarmMemory, AKeeperIsAskedUntilItKeepsNothing) {
  keeps_for = 2;
  keep_warm(test_keeper);
  ASSERT_TRUE(wait_until_asked(2));
  EXPECT_GE(Clock::duration(oldest_kept.load()), KEEP_WARM_FOR);
  std::this_thread::sleep_for(2 * KEEP_WARM_FOR);
  EXPECT_EQ(asked.load(), 2) << "not asked once it keeps nothing";

  keeps_for = 1;
  keep_warm(test_keeper);
  ASSERT_TRUE(wait_until_asked(3));
  give_back_warm_memory();
  EXPECT_TRUE(asked_for_all.load());
}

}  // namespace
}  // namespace quorvane::base
