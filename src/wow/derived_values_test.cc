/*
 * Tests the per-type cache on four behaviours. A slot keeps one value, and that value is tied to
 * its version. Callers asking at once share one build. A build that throws leaves the slot as it
 * was. A slow build holds only its own slot.
 */
#include "wow/derived_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane::wow {
namespace {

using namespace std::chrono_literals;

struct Count {
  int n = 0;
};
struct Name {
  std::string text;
};

TEST(DerivedValues, OneValuePerSlotBuiltForItsVersion) {
  DerivedValues values;
  int builds = 0;
  // build(n) returns a builder that counts its calls and yields Count{n}, so a check can tell
  // which builder ran.
  auto build = [&](int n) {
    return [&builds, n] {
      ++builds;
      return Count{n};
    };
  };
  auto first = values.get<Count>("v1", build(1));
  // The version matches, so builder 99 never runs and the very object from the first call comes
  // back.
  EXPECT_EQ(values.get<Count>("v1", build(99)).get(), first.get());
  EXPECT_EQ(builds, 1);

  // Another version replaces the value; going back builds again, since only one is kept.
  EXPECT_EQ(values.get<Count>("v2", build(2))->n, 2);
  // Builds so far are 1 for v1, 2 for v2 and 3 for v1 again, since v2 had replaced it.
  EXPECT_EQ(values.get<Count>("v1", build(3))->n, 3);
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(first->n, 1);  // a share handed out stays valid

  // Each type has a slot of its own.
  EXPECT_EQ(values.get<Name>("v1", [] { return Name{"x"}; })->text, "x");
  // Filling the Name slot left Count's slot alone: v1 still matches, so builder 4 is skipped and 3
  // stays.
  EXPECT_EQ(values.get<Count>("v1", build(4))->n, 3);
}

TEST(DerivedValues, CallersAskingAtOnceShareOneBuild) {
  DerivedValues values;
  constexpr int CALLERS = 8;
  std::atomic<int> builds{0};
  // The latch frees all eight threads together so their get calls overlap.
  std::latch start(CALLERS);
  std::vector<std::shared_ptr<const Count>> got(CALLERS);
  {
    // The jthreads join when this scope ends, so every entry of got is set before the checks.
    std::vector<std::jthread> threads;
    for (int i = 0; i < CALLERS; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = values.get<Count>("v", [&] {
          ++builds;
          std::this_thread::sleep_for(50ms);  // long enough for the others to arrive
          return Count{7};
        });
      });
    }
  }
  EXPECT_EQ(builds.load(), 1);
  for (const auto& value : got) EXPECT_EQ(value.get(), got.front().get());
}

TEST(DerivedValues, FailedBuildLeavesTheSlotForTheNextCaller) {
  DerivedValues values;
  EXPECT_THROW(values.get<Count>("v", []() -> Count { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(values.get<Count>("v", [] { return Count{5}; })->n, 5);

  // A failed build for another version leaves the value it would have replaced.
  EXPECT_THROW(values.get<Count>("w", []() -> Count { throw std::runtime_error("no"); }),
               std::runtime_error);
  // The throw for w came before version and value were assigned, so v still matches and builder 6
  // is skipped.
  EXPECT_EQ(values.get<Count>("v", [] { return Count{6}; })->n, 5);
}

TEST(DerivedValues, ABuildDoesNotHoldUpOtherSlots) {
  DerivedValues values;
  std::promise<void> slow_started;
  std::promise<void> other_done;
  std::future<void> other_done_future = other_done.get_future();
  std::future<bool> slow = std::async(std::launch::async, [&] {
    bool saw_other = false;
    values.get<Count>("v", [&] {
      slow_started.set_value();
      // Ready within ten seconds means the Name build finished while this slot's mutex was held.
      saw_other = other_done_future.wait_for(10s) == std::future_status::ready;
      return Count{1};
    });
    return saw_other;
  });
  // Waiting here makes sure the Count slot's mutex is held during the Name call.
  slow_started.get_future().wait();
  values.get<Name>("v", [] { return Name{"quick"}; });
  other_done.set_value();
  EXPECT_TRUE(slow.get());
}

}  // namespace
}  // namespace quorvane::wow
