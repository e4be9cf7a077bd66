#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/clock.h"
#include "runtime/task.h"
#include "state/kick.h"

namespace quorvane::app {

// What one pass of the upload cycle runs, handed in so the schedule can be tried on a test clock
// with steps that only count.
struct UploadCycleSteps {
  // Once, at the start: the saved account checked against the site.
  std::function<runtime::Task<void>()> check_account;
  // The Battle.net refresh; answers the seconds to wait before the next pass.
  std::function<runtime::Task<std::uint64_t>(bool fresh)> refresh;
  // One upload run; it decides for itself whether there is anything to send.
  std::function<runtime::Task<void>()> upload;
  // The random wait before a refresh that only a due mark asked for.
  std::function<std::chrono::milliseconds()> refresh_delay;
};

// Seconds between upload runs: one at the first pass, then at most one per interval, except that a
// sign-in brings the next one forward to at once.
inline constexpr std::chrono::seconds UPLOAD_INTERVAL{43'200};

// The account's background task: the account check, then passes for as long as the process runs.
// A pass refreshes and, when the upload time has come, uploads; between passes it sleeps until the
// refresh's delay has passed or `kick.notify_uploads` wakes it, and the flags say why:
// `signed_in` starts a pass that uploads at once, `addons_changed` a pass, and `refresh_due` alone
// a refresh after `refresh_delay` that leaves the pass's deadline where it was. Never returns.
runtime::Task<void> run_upload_cycle(runtime::Clock& clock, state::Kick& kick,
                                     UploadCycleSteps steps);

}  // namespace quorvane::app
