#pragma once

#include <memory>
#include <optional>

#include "runtime/task.h"

namespace quorvane::runtime {

// Fair asynchronous lock: one holder; waiting tasks get the lock in the order they asked for it.
// It may be held across co_await. lock() honours asio cancellation: a cancelled waiter leaves the
// queue, and a lock handed to a task that was cancelled before it could run goes to the next
// waiter.
class AsyncMutex {
  struct State;

 public:
  // Ownership of the lock. Movable; unlocks on destruction (or unlock()), handing the lock to the
  // next waiter. Keeps the lock's state alive, so a guard may outlive the AsyncMutex object.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void unlock();
    bool owns_lock() const { return state_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  // The lock if it is free now; never jumps the queue (a free lock has no waiters).
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::runtime
