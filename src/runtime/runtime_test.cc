#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/test_loop.h"

namespace quorvane::runtime {
namespace {

struct Threads {
  std::thread::id before;
  std::thread::id during;
  std::thread::id after;
  int value = 0;
};

Task<Threads> run_blocking_job(Runtime& runtime) {
  Threads seen;
  seen.before = std::this_thread::get_id();
  auto result = co_await runtime.blocking([&seen] {
    seen.during = std::this_thread::get_id();
    return std::make_unique<int>(42);  // move-only results come back too
  });
  seen.after = std::this_thread::get_id();
  seen.value = *result;
  co_return seen;
}

TEST(Runtime, BlockingRunsOffTheTaskThreadAndResumesOnIt) {
  Runtime runtime(system_clock(), 1, 2);
  Threads seen = runtime.run_sync(run_blocking_job(runtime));
  EXPECT_EQ(seen.value, 42);
  EXPECT_NE(seen.during, seen.before);
  EXPECT_NE(seen.during, std::this_thread::get_id());
  EXPECT_EQ(seen.after, seen.before);  // the only task thread
}

Task<std::string> blocking_failure(Runtime& runtime) {
  try {
    co_await runtime.blocking([] { throw std::runtime_error("disk gone"); });
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no error";
}

TEST(Runtime, BlockingRethrowsInTheAwaitingTask) {
  Runtime runtime(system_clock());
  EXPECT_EQ(runtime.run_sync(blocking_failure(runtime)), "disk gone");
}

Task<int> fail_with(const char* what) {
  throw std::runtime_error(what);
  co_return 0;
}

TEST(Runtime, RunSyncReturnsTheResultOrRethrows) {
  Runtime runtime(system_clock());
  EXPECT_EQ(runtime.run_sync([]() -> Task<int> { co_return 7; }()), 7);
  EXPECT_THROW(runtime.run_sync(fail_with("boom")), std::runtime_error);
}

// Sends this process's stderr to a file for the life of the object.
class StderrToFile {
 public:
  StderrToFile() : path_(::testing::TempDir() + "runtime_stderr.txt") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::fclose(file);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

Task<void> throw_in_task() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("lost the archive");
}

TEST(Runtime, SpawnedFailureIsOneStderrLineAndThePoolGoesOn) {
  Runtime runtime(system_clock(), 1, 1);
  std::string text;
  {
    StderrToFile capture;
    runtime.spawn(throw_in_task());
    ASSERT_TRUE(test::eventually([&] { return capture.text().ends_with("\n"); }));
    text = capture.text();
  }
  EXPECT_EQ(text, "runtime: task failed: lost the archive\n");
  EXPECT_EQ(runtime.run_sync([]() -> Task<int> { co_return 1; }()), 1);
}

Task<void> wait_forever(std::shared_ptr<Notifier> notifier) {
  co_await notifier->wait();
}

TEST(Runtime, ShutdownFreesTasksParkedOnObjectsTheyKeepAlive) {
  // Each task holds the notifier it waits on, as a background loop holds the state it waits on.
  // Shutting the pool down must free both (the sanitizer build reports a leak otherwise), and the
  // notifier must not try to resume anything on the dead pool.
  auto shared = std::make_shared<Notifier>();
  std::weak_ptr<Notifier> watch = shared;
  auto runtime = std::make_unique<Runtime>(system_clock(), 2, 2);
  for (int i = 0; i < 4; ++i) runtime->spawn(wait_forever(shared));
  Notifier outliving;
  runtime->spawn([](Notifier& n) -> Task<void> { co_await n.wait(); }(outliving));
  shared.reset();
  runtime.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvane::runtime
