#include "app/upload_cycle.h"

#include <algorithm>

#include "runtime/cancel.h"

namespace quorvane::app {

namespace {

using Instant = std::chrono::steady_clock::time_point;

// What ended a wait between passes.
enum class Woken { Deadline, Pass, PassWithUpload };

std::chrono::milliseconds until(const runtime::Clock& clock, Instant deadline) {
  const auto left = deadline - clock.now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

}  // namespace

runtime::Task<void> run_upload_cycle(runtime::Clock& clock, state::Kick& kick,
                                     UploadCycleSteps steps) {
  co_await steps.check_account();
  Instant next_upload = clock.now();
  bool fresh = false;
  for (;;) {
    const std::uint64_t delay = co_await steps.refresh(fresh);
    if (clock.now() >= next_upload) {
      co_await steps.upload();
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
        co_await steps.refresh(true);
      }
    }
  }
}

}  // namespace quorvane::app
