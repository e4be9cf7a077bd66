/*
 * Tasks run on threads that share one io_context, and blocking jobs run on a separate pool.
 * spawn() puts each task on a new strand and reports any exception that escapes it. run_blocking()
 * posts the job to the pool and posts the outcome back to the awaiting task's executor, and
 * destruction joins the task threads before the blocking pool.
 */
#include "runtime/runtime.h"

#include <asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/diagnostic_line.h"
#include "base/escape_controls.h"

namespace quorvane::runtime {
namespace {

void report_task_failure(std::exception_ptr error) {
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  base::write_diagnostic_line("runtime: task failed: " + base::escape_controls(what));
}

}  // namespace

Runtime::Runtime(std::shared_ptr<Clock> clock, unsigned task_threads, unsigned blocking_threads)
    : clock_(std::move(clock)),
      keep_running_(asio::make_work_guard(io_)),
      blocking_pool_(blocking_threads == 0 ? 1 : blocking_threads) {
  if (task_threads == 0) task_threads = 1;
  task_threads_.reserve(task_threads);
  for (unsigned i = 0; i < task_threads; ++i) {
    task_threads_.emplace_back([this] {
      // Tasks started through spawn() report their own failures; this catches handlers that
      // others co_spawn with asio::detached, so one bad task cannot stop the pool.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_task_failure(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  keep_running_.reset();
  // stop() makes run() return on every task thread even with handlers still queued, so the joins
  // below finish.
  io_.stop();
  for (auto& thread : task_threads_) thread.join();
  // Jobs not yet started are dropped; a running job (a transfer, a file write) is waited for.
  blocking_pool_.stop();
  blocking_pool_.join();
}

asio::any_io_executor Runtime::executor() {
  // Each call makes a new strand, so the handlers of one spawned task run one at a time while
  // different tasks may run in parallel.
  return asio::make_strand(io_);
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error) {
    if (error) report_task_failure(error);
  });
}

Task<void> Runtime::run_blocking(std::move_only_function<void()> job) {
  auto pool = blocking_pool_.get_executor();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [pool, &job](auto handler) {
        // The guard keeps the awaiting task's executor counted as having work while the job runs
        // on the pool.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [job = std::move(job), handler = std::move(handler),
                          work = std::move(work)]() mutable {
          std::exception_ptr error;
          try {
            job();
          } catch (...) {
            error = std::current_exception();
          }
          auto back = work.get_executor();
          // The handler runs on the task's executor rather than on the pool thread, and receives
          // the job's exception, or null when the job succeeded.
          asio::post(
              back, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          work.reset();
        });
      },
      asio::use_awaitable);
}

void Runtime::require_outside_task_pool() {
  if (io_.get_executor().running_in_this_thread()) {
    std::fputs("runtime: run_sync called from a task thread\n", stderr);
    std::abort();
  }
}

}  // namespace quorvane::runtime
