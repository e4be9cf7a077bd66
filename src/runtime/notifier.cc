/*
 * Notifier keeps its queue of parked tasks and one pending flag in a shared State guarded by a
 * single mutex. Tasks are resumed only after the lock is released, and each wake-up carries a
 * give_back callback that notifies again if the woken task turns out to be cancelled.
 */
#include "runtime/notifier.h"

#include <mutex>

#include "runtime/park.h"

namespace quorvane::runtime {

struct Notifier::State final : detail::ParkingLot, std::enable_shared_from_this<State> {
  mutable std::mutex mu;
  bool pending = false;
  std::uint64_t next_id = 0;
  detail::ParkedQueue waiters;

  // The callback holds the state weakly, so a wake-up handed back after the Notifier is gone does
  // nothing.
  std::function<void()> give_back() {
    return [weak = weak_from_this()] {
      if (auto state = weak.lock()) state->notify();
    };
  }

  void notify() {
    std::unique_lock lock(mu);
    detail::ParkedPtr waiter = waiters.pop_front();
    if (!waiter) {
      pending = true;
      return;
    }
    lock.unlock();
    waiter->resume({}, give_back());
  }

  void park(detail::Ticket ticket) {
    std::unique_lock lock(mu);
    if (pending) {
      pending = false;
      lock.unlock();
      ticket.parked->resume({}, give_back());
      return;
    }
    std::uint64_t id = next_id++;
    // The cancellation is connected under the lock and before the waiter is queued, so it cannot
    // race a notify aimed at that waiter.
    ticket.connect(weak_from_this(), id);
    waiters.push(id, std::move(ticket.parked));
  }

  void unpark_cancelled(std::uint64_t id) override {
    detail::ParkedPtr waiter;
    {
      std::lock_guard lock(mu);
      waiter = waiters.take(id);
    }
    if (waiter) waiter->resume(asio::error::operation_aborted, {});
  }

  std::vector<detail::ParkedPtr> take_all() {
    std::lock_guard lock(mu);
    return waiters.take_all();
  }
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::~Notifier() {
  detail::abort_all(state_->take_all());
}

void Notifier::notify() {
  state_->notify();
}

Task<void> Notifier::wait() {
  std::shared_ptr<State> state = state_;
  co_await detail::park([&state](detail::Ticket ticket) { state->park(std::move(ticket)); });
}

bool Notifier::has_pending() const {
  std::lock_guard lock(state_->mu);
  return state_->pending;
}

}  // namespace quorvane::runtime
