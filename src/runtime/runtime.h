#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/cancel.h"
#include "runtime/clock.h"
#include "runtime/notifier.h"
#include "runtime/task.h"

namespace quorvane::runtime {

namespace detail {

template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

}  // namespace detail

// Owns the task pool (an asio::io_context run by `task_threads` threads) and the blocking pool (an
// asio::thread_pool for file work and libcurl transfers).
//
// Each task started here runs on a strand of its own: the task and the branches of its races never
// run at the same time on two threads (asio's cancellation signals need that), while separate tasks
// spread over the pool.
//
// Destroy objects that hold parked tasks (notifiers, locks with waiters, a ManualClock with
// sleepers) before the Runtime whose executor those tasks run on.
class Runtime {
 public:
  explicit Runtime(std::shared_ptr<Clock> clock, unsigned task_threads = 2,
                   unsigned blocking_threads = 4);
  // Stops both pools and joins their threads; tasks still suspended are destroyed, not resumed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new strand on the task pool.
  asio::any_io_executor executor();
  Clock& clock() { return *clock_; }
  std::shared_ptr<Clock> clock_ptr() { return clock_; }

  // Starts a detached task on the task pool. An exception escaping it is written to stderr as one
  // line "runtime: task failed: <what>" and does not end the process.
  void spawn(Task<void> task);

  // Runs fn on the blocking pool and resumes the awaiting task on its own executor with fn's result
  // (an exception from fn is rethrown there). Not cancellable: fn always runs to its end.
  template <class F>
  auto blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // Runs a task to completion from a thread outside the task pool and returns its result (for tests
  // and the harness). Calling it from a task thread would deadlock, so that aborts the process.
  template <class T>
  T run_sync(Task<T> task);

 private:
  Task<void> run_blocking(std::move_only_function<void()> job);
  void require_outside_task_pool();

  std::shared_ptr<Clock> clock_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool blocking_pool_;
  std::vector<std::thread> task_threads_;
};

template <class F>
auto Runtime::blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // The job refers into this frame, which stays alive while the job runs: the frame is owned by the
  // completion handler that the job carries.
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking([&fn] { std::invoke(std::move(fn)); });
  } else {
    std::optional<R> result;
    co_await run_blocking([&fn, &result] { result.emplace(std::invoke(std::move(fn))); });
    co_return std::move(*result);
  }
}

template <class T>
T Runtime::run_sync(Task<T> task) {
  require_outside_task_pool();
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  asio::co_spawn(executor(), detail::fulfil(std::move(task), std::move(promise)), asio::detached);
  return future.get();
}

}  // namespace quorvane::runtime
