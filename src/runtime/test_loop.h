#pragma once

// Shared by tests of work on the runtime: tasks run on one io_context driven by the test thread, so
// every interleaving is deterministic and a test can check state between steps.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <thread>

#include "runtime/task.h"

namespace quorvane::runtime::test {

class LoopTest : public ::testing::Test {
 protected:
  // A failure inside a task is rethrown from settle() and fails the test.
  void start(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
  }
  // Runs everything that is ready, then returns; parked tasks stay parked.
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
};

// Polls a condition that another thread makes true. The bound is generous and only keeps a broken
// build from hanging; it is not a timing expectation.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 20'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace quorvane::runtime::test
