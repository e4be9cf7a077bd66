#pragma once

#include <atomic>
#include <mutex>

#include "runtime/cancel.h"
#include "runtime/task.h"

namespace quorvane::ai {

// The stop switch of one answer stream, shared by `ai_cancel` and the stream's transfer. Once
// stop() has returned, no message of that stream reaches its channel any more: every delivery
// runs under the same lock and looks at the switch first. A stop given before anyone waits is
// kept, so it ends the stream at its first wait.
class StreamStop {
 public:
  // Thread-safe; a second call changes nothing.
  void stop();
  bool stopped() const { return flag_.load(); }
  // Fires once stop() has been called.
  const runtime::CancelSignal& signal() const { return signal_; }
  // For the HTTP client, which polls it while the transfer runs.
  const std::atomic<bool>* flag() const { return &flag_; }

  // Runs `deliver` unless the stream was stopped; answers whether it ran.
  template <class F>
  bool deliver_unless_stopped(F&& deliver) {
    std::lock_guard lock(mutex_);
    if (flag_.load()) return false;
    deliver();
    return true;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> flag_{false};
  runtime::CancelSignal signal_;
};

}  // namespace quorvane::ai
