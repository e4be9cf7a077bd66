#pragma once

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "runtime/clock.h"
#include "runtime/task.h"

namespace quorvane::runtime {

// One-shot cancel signal shared between a canceller and a task; copies share one signal.
// fire() is idempotent and may be called from any thread.
class CancelSignal {
 public:
  CancelSignal();  // a fresh, unfired signal

  void fire();
  bool fired() const;
  // Completes when the signal fires, at once if it already has. Honours asio cancellation.
  Task<void> wait();
  bool same_as(const CancelSignal& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An optional signal behind a lock: the cancel slot of a sign-in in progress. At most one sign-in
// waits at a time, so installing a new signal fires the one it replaces.
class CancelSlot {
 public:
  // Fires the signal in the slot, if any, and puts a fresh one in its place.
  CancelSignal install();
  // Fires the signal in the slot (if any) and empties the slot.
  void fire_and_clear();
  // Empties the slot only when it still holds `mine`: a sign-in that ends must not disarm a newer
  // one that replaced it.
  void clear_if(const CancelSignal& mine);
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::optional<CancelSignal> signal_;
};

// Race a task against a cancel signal and a time-out measured on `clock`. Whichever ends first
// decides the result; the others are cancelled and awaited, so nothing of the race outlives it.
// An exception from the work (or the race itself being cancelled) is rethrown. Work that ignores
// cancellation (a blocking call in flight) delays the result until it ends.
enum class RaceEnd { Done, Cancelled, TimedOut };

template <class T>
struct RaceResult {
  RaceEnd end;
  std::optional<T> value;  // set when end == Done
};

template <>
struct RaceResult<void> {
  RaceEnd end;
};

namespace detail {

// co_spawn needs a default-constructible result; the work's own T need not be.
template <class T>
Task<std::optional<T>> finish_as_optional(Task<T> work) {
  co_return std::optional<T>(co_await std::move(work));
}

RaceEnd race_end_of(std::size_t winner);

}  // namespace detail

template <class T>
Task<RaceResult<T>> race(Task<T> work, CancelSignal cancel, Clock& clock,
                         std::chrono::milliseconds limit) {
  namespace ex = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<T>) {
    auto [order, work_error, cancel_error, limit_error] =
        co_await ex::make_parallel_group(
            asio::co_spawn(executor, std::move(work), ex::deferred),
            asio::co_spawn(executor, cancel.wait(), ex::deferred),
            asio::co_spawn(executor, clock.sleep_for(limit), ex::deferred))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    std::exception_ptr errors[] = {work_error, cancel_error, limit_error};
    if (errors[order[0]]) std::rethrow_exception(errors[order[0]]);
    co_return RaceResult<void>{detail::race_end_of(order[0])};
  } else {
    auto [order, work_error, value, cancel_error, limit_error] =
        co_await ex::make_parallel_group(
            asio::co_spawn(executor, detail::finish_as_optional(std::move(work)), ex::deferred),
            asio::co_spawn(executor, cancel.wait(), ex::deferred),
            asio::co_spawn(executor, clock.sleep_for(limit), ex::deferred))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    std::exception_ptr errors[] = {work_error, cancel_error, limit_error};
    if (errors[order[0]]) std::rethrow_exception(errors[order[0]]);
    RaceEnd end = detail::race_end_of(order[0]);
    if (end == RaceEnd::Done) co_return RaceResult<T>{end, std::move(value)};
    co_return RaceResult<T>{end, std::nullopt};
  }
}

}  // namespace quorvane::runtime
