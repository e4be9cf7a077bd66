#include "app/upload_cycle.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "runtime/cancel.h"

namespace quorvane::app {

namespace {

using Instant = std::chrono::steady_clock::time_point;

// A step that throws is reported in one line and the cycle goes on: the task must outlive every
// failure of the work it runs.
void report(const std::exception_ptr& error) {
  std::string line = "uploads: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line += base::escape_controls(e.what());
  } catch (...) {
    line += "unknown failure";
  }
  base::write_diagnostic_line(line);
}

runtime::Task<void> guarded(const std::function<runtime::Task<void>()>& step) {
  std::exception_ptr error;
  try {
    co_await step();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) report(error);
}

// The refresh's delay, or the usual one when it threw.
runtime::Task<std::uint64_t> guarded_refresh(const UploadCycleSteps& steps, bool fresh) {
  std::uint64_t delay = UPLOAD_INTERVAL.count();
  std::exception_ptr error;
  try {
    delay = co_await steps.refresh(fresh);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) report(error);
  co_return delay;
}

std::chrono::milliseconds until(const runtime::Clock& clock, Instant deadline) {
  const auto left = deadline - clock.now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

}  // namespace

runtime::Task<void> run_upload_cycle(runtime::Clock& clock, state::Kick& kick,
                                     UploadCycleSteps steps) {
  co_await guarded(steps.check_account);
  Instant next_upload = clock.now();
  bool fresh = false;
  for (;;) {
    const std::uint64_t delay = co_await guarded_refresh(steps, fresh);
    if (clock.now() >= next_upload) {
      co_await guarded(steps.upload);
      // Whatever the run did, even when nobody was signed in, the next is an interval away.
      next_upload = clock.now() + UPLOAD_INTERVAL;
    }
    kick.upload_passes.fetch_add(1);
    const Instant deadline = clock.now() + std::chrono::seconds(delay);
    fresh = false;
    for (;;) {
      const auto waited = co_await runtime::race(
          kick.notify_uploads.wait(), runtime::CancelSignal{}, clock, until(clock, deadline));
      if (waited.end != runtime::RaceEnd::Done) break;  // the deadline: a plain next pass
      const bool due = kick.refresh_due.take();
      if (kick.signed_in.take()) {
        next_upload = clock.now();
        fresh = due;
        break;
      }
      if (kick.addons_changed.take()) {
        fresh = due;
        break;
      }
      if (due) {
        // Spread the refreshes many clients would start at the same moment; the wake-ups that
        // come meanwhile stay pending on the notifier for the next wait.
        co_await clock.sleep_for(steps.refresh_delay());
        co_await guarded_refresh(steps, true);
      }
    }
  }
}

}  // namespace quorvane::app
