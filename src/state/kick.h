#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/async_mutex.h"
#include "runtime/notifier.h"

// Where the background tasks meet: the wake-ups, the run lock of the heavy jobs and the flags that
// say why a task was woken. Every subsystem that wakes or runs background work is handed this.
namespace quorvane::state {

// An atomic flag: producers set it, the one consumer takes it (read and clear in one exchange),
// so a flag set again while the consumer works is seen on its next pass.
class Flag {
 public:
  void set() { value_.store(true); }
  void clear() { value_.store(false); }
  bool take() { return value_.exchange(false); }
  bool get() const { return value_.load(); }

 private:
  std::atomic<bool> value_{false};
};

// A wake is always: set the flag, then notify, so the woken task sees the flag.
struct Kick {
  runtime::Notifier notify_uploads;
  runtime::Notifier notify_collector;
  // Held by the heavy jobs on the archive and the add-ons' feedback files, so they never overlap.
  runtime::AsyncMutex run_lock;
  std::atomic<std::uint64_t> last_refresh_at{0};
  // Feedback refreshes started without being awaited and not finished yet; a harness waits for
  // them before it ends.
  std::atomic<int> detached_refreshes{0};
  // Passes the upload cycle has finished, refresh and upload included; a harness waits on it.
  std::atomic<std::uint64_t> upload_passes{0};
  Flag signed_in;
  Flag refresh_due;
  Flag data_changed;
  Flag retry_requested;
  Flag running;
  Flag addons_changed;
};

}  // namespace quorvane::state
