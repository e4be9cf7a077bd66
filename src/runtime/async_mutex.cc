/*
 * Implements a fair asynchronous lock whose shared State holds a locked flag and a queue of parked
 * waiters behind a std::mutex. lock() parks the calling task, and State::park either grants the
 * lock at once or queues the waiter under a fresh id. unlock passes the lock straight to the front
 * waiter without clearing locked, so ownership moves in arrival order. Each Guard holds the shared
 * state and calls unlock once: when it is destroyed, moved over, or unlocked by hand.
 */
#include "runtime/async_mutex.h"

#include <mutex>

#include "runtime/park.h"

namespace quorvane::runtime {

struct AsyncMutex::State final : detail::ParkingLot, std::enable_shared_from_this<State> {
  std::mutex mu;
  bool locked = false;
  std::uint64_t next_id = 0;
  detail::ParkedQueue waiters;

  // Sent to each waiter along with the lock. It holds only a weak pointer, so once the state is
  // gone the call does nothing.
  std::function<void()> give_back() {
    return [weak = weak_from_this()] {
      if (auto state = weak.lock()) state->unlock();
    };
  }

  // The lock stays taken while it passes from the holder to the next waiter, so nobody can slip in
  // between.
  void unlock() {
    std::unique_lock lock(mu);
    detail::ParkedPtr next = waiters.pop_front();
    if (!next) {
      locked = false;
      return;
    }
    // The waiter is resumed only after mu is released, so nothing it does on resumption runs under
    // this lock.
    lock.unlock();
    next->resume({}, give_back());
  }

  bool try_lock() {
    std::lock_guard lock(mu);
    if (locked) return false;
    locked = true;
    return true;
  }

  void park(detail::Ticket ticket) {
    std::unique_lock lock(mu);
    if (!locked) {
      locked = true;
      lock.unlock();
      ticket.parked->resume({}, give_back());
      return;
    }
    // Ids only grow, so each queued waiter has its own id for unpark_cancelled to look up.
    std::uint64_t id = next_id++;
    ticket.connect(weak_from_this(), id);
    waiters.push(id, std::move(ticket.parked));
  }

  void unpark_cancelled(std::uint64_t id) override {
    detail::ParkedPtr waiter;
    {
      std::lock_guard lock(mu);
      waiter = waiters.take(id);
    }
    // The resume carries operation_aborted and no release action, because this waiter never held
    // the lock. A null result means the waiter had already left the queue.
    if (waiter) waiter->resume(asio::error::operation_aborted, {});
  }
};

AsyncMutex::Guard::Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}

AsyncMutex::Guard::Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Releases the lock this guard held before taking over the other one.
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  unlock();
}

void AsyncMutex::Guard::unlock() {
  // Moving state_ out first makes a second unlock, or the destructor after unlock(), find null and
  // do nothing.
  if (auto state = std::move(state_)) state->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  // This copy lives in the coroutine frame, so the state stays alive while the task is parked even
  // if the AsyncMutex is destroyed. The guard then takes the copy over.
  std::shared_ptr<State> state = state_;
  co_await detail::park([&state](detail::Ticket ticket) { state->park(std::move(ticket)); });
  co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!state_->try_lock()) return std::nullopt;
  return Guard(state_);
}

}  // namespace quorvane::runtime
