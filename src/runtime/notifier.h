#pragma once

#include <memory>

#include "runtime/task.h"

namespace quorvane::runtime {

// Wake-up signal between tasks. notify() wakes exactly one waiting task (the longest waiting); with
// nobody waiting it stores one pending wake-up, which the next wait() consumes at once. Several
// notifications while nobody waits collapse into that single pending wake-up. notify() and
// has_pending() may be called from any thread.
//
// wait() honours asio cancellation (it ends with operation_aborted). A cancelled wait never
// consumes a wake-up: one that reached the task after its cancellation is handed back to the
// notifier.
class Notifier {
 public:
  Notifier();
  // Pending waits end with operation_aborted.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();
  Task<void> wait();
  bool has_pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::runtime
