/*
 * Implements a one-shot signal whose shared State keeps an atomic fired flag and a queue of parked
 * waiters. fire wakes every waiter once, and a wait that parks after firing completes at once.
 * CancelSlot keeps at most one signal behind its own mutex and fires any signal it removes only
 * outside that lock. race_end_of maps the index of the first finisher in race's parallel group to
 * a RaceEnd.
 */
#include "runtime/cancel.h"

#include <atomic>

#include "runtime/park.h"

namespace quorvane::runtime {

struct CancelSignal::State final : detail::ParkingLot, std::enable_shared_from_this<State> {
  std::mutex mu;
  std::atomic<bool> fired{false};
  std::uint64_t next_id = 0;
  detail::ParkedQueue waiters;

  void fire() {
    std::vector<detail::ParkedPtr> woken;
    {
      std::lock_guard lock(mu);
      // The exchange happens under mu, which keeps fire and park in order: a parker either sees
      // fired or is already in waiters when they are taken. A second fire returns here.
      if (fired.exchange(true)) return;
      woken = waiters.take_all();
    }
    // Waiters are resumed without an error, and only after mu is released.
    for (auto& waiter : woken) waiter->resume({}, {});
  }

  void park(detail::Ticket ticket) {
    std::unique_lock lock(mu);
    if (fired.load()) {
      lock.unlock();
      ticket.parked->resume({}, {});
      return;
    }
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
    if (waiter) waiter->resume(asio::error::operation_aborted, {});
  }
};

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::fire() {
  state_->fire();
}

bool CancelSignal::fired() const {
  return state_->fired.load();
}

Task<void> CancelSignal::wait() {
  std::shared_ptr<State> state = state_;
  co_await detail::park([&state](detail::Ticket ticket) { state->park(std::move(ticket)); });
}

CancelSignal CancelSlot::install() {
  CancelSignal fresh;
  std::optional<CancelSignal> replaced;
  {
    std::lock_guard lock(mu_);
    // The swap happens under mu_, but the replaced signal is fired after the lock is dropped, so
    // waking its waiters never runs under mu_.
    replaced = std::exchange(signal_, fresh);
  }
  if (replaced) replaced->fire();
  return fresh;
}

void CancelSlot::fire_and_clear() {
  std::optional<CancelSignal> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::exchange(signal_, std::nullopt);
  }
  if (taken) taken->fire();
}

void CancelSlot::clear_if(const CancelSignal& mine) {
  std::lock_guard lock(mu_);
  // same_as compares shared state, so a copy of the installed signal matches it and any other
  // signal does not.
  if (signal_ && signal_->same_as(mine)) signal_.reset();
}

bool CancelSlot::empty() const {
  std::lock_guard lock(mu_);
  return !signal_.has_value();
}

namespace detail {

RaceEnd race_end_of(std::size_t winner) {
  switch (winner) {
    // The cases follow race's group order: 0 is the work, 1 the cancel wait, 2 the clock sleep.
    // For example, order[0] == 2 gives TimedOut.
    case 0:
      return RaceEnd::Done;
    case 1:
      return RaceEnd::Cancelled;
    default:
      return RaceEnd::TimedOut;
  }
}

}  // namespace detail
}  // namespace quorvane::runtime
