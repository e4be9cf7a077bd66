#include "base/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;

// Waits up to a few seconds for `done`; a helper that never comes fails the test, not hangs it.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

// Each thread that comes calls the work once, no more threads than asked for come, and the
// borrower goes only once the work it started is over; work not started by then never starts.
TEST(HelperThreads, RunTheWorkOnceEachAndAreWaitedFor) {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  {
    BorrowedThreads threads(3, [&] {
      ++calls;
      ++inside;
      std::this_thread::sleep_for(20ms);
      --inside;
    });
    ASSERT_TRUE(eventually([&] { return calls.load() >= 1; }));
  }
  EXPECT_EQ(inside.load(), 0);
  EXPECT_LE(calls.load(), 3);
  const int after = calls.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), after);
}

// A second burst finds the threads of the first and starts none of its own, and a burst that asks
// for more than there may be gets at most the most there may be.
TEST(HelperThreads, AreKeptForTheNextBurst) {
  std::mutex mutex;
  std::set<std::thread::id> first;
  std::set<std::thread::id> second;
  auto burst = [&](std::set<std::thread::id>& seen, unsigned count) {
    std::atomic<unsigned> arrived{0};
    BorrowedThreads threads(count, [&] {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      ++arrived;
      // Holds its thread until every asked-for one has come, so that each comes on its own.
      eventually([&] { return arrived.load() >= count; });
    });
    EXPECT_TRUE(eventually([&] { return arrived.load() >= count; }));
  };
  burst(first, 3);
  const unsigned started = helper_threads();
  EXPECT_GE(started, 3u);
  burst(second, 3);
  EXPECT_EQ(helper_threads(), started);
  if (started == 3) {
    EXPECT_EQ(second, first);
  }

  std::atomic<unsigned> at_once{0};
  std::atomic<unsigned> most{0};
  {
    BorrowedThreads many(3 * MAX_HELPER_THREADS, [&] {
      const unsigned now = ++at_once;
      unsigned seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --at_once;
    });
    ASSERT_TRUE(eventually([&] { return most.load() >= 1; }));
  }
  EXPECT_LE(most.load(), MAX_HELPER_THREADS);
  EXPECT_LE(helper_threads(), MAX_HELPER_THREADS);
}

}  // namespace
}  // namespace quorvane::base
