#pragma once

// How the runtime's primitives (Notifier, AsyncMutex, CancelSignal, ManualClock) suspend a task and
// resume it later. Internal to the runtime; other modules use the primitives' own headers.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace quorvane::runtime::detail {

// Set from the task's cancellation slot; read when the resumption runs on the task's executor.
struct CancelFlag {
  std::atomic<bool> requested{false};
};

// The completion handler of a suspended task, type-erased.
class HandlerBox {
 public:
  virtual ~HandlerBox() = default;
  // Posts the resumption to the task's own executor; see Parked::resume for `give_back`.
  virtual void post(std::error_code ec, std::function<void()> give_back,
                    std::shared_ptr<CancelFlag> flag) = 0;
};

// Owns the handlers of the tasks parked on one execution context. The context's shutdown drops them
// all, the way asio drops its own pending operations: a loop parked forever on a notifier it holds
// a reference to is freed with its io_context instead of leaking in a cycle, and a primitive that
// outlives the context finds nothing left to resume.
class ParkingRegistry {
 public:
  std::uint64_t add(std::unique_ptr<HandlerBox> box);
  // Null once taken or after shutdown.
  std::unique_ptr<HandlerBox> take(std::uint64_t key);
  void shut_down();

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::uint64_t next_key_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<HandlerBox>> boxes_;
};

class ParkingService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ParkingService(asio::execution_context& context);
  std::shared_ptr<ParkingRegistry> registry() const { return registry_; }

 private:
  void shutdown() override;
  std::shared_ptr<ParkingRegistry> registry_;
};

// A suspended task as a primitive holds it. resume() never runs the task inline: it posts to the
// task's own executor, so a primitive never runs foreign code on the notifying thread or under its
// own lock. A Parked dropped without resume() resumes its task with operation_aborted.
class Parked {
 public:
  Parked(std::weak_ptr<ParkingRegistry> registry, std::uint64_t key,
         std::shared_ptr<CancelFlag> flag)
      : registry_(std::move(registry)), key_(key), flag_(std::move(flag)) {}
  ~Parked();
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;

  // When the task was cancelled after being granted but before it got to run, `give_back` runs
  // instead and the task sees operation_aborted: a wake-up or a lock handed to a task that lost a
  // race goes back to the primitive rather than vanishing with the loser.
  void resume(std::error_code ec, std::function<void()> give_back);

 private:
  std::weak_ptr<ParkingRegistry> registry_;
  std::uint64_t key_;
  std::shared_ptr<CancelFlag> flag_;
  bool resumed_ = false;
};
using ParkedPtr = std::unique_ptr<Parked>;

// Implemented by a primitive's shared state so that a cancellation can pull a task out of its
// queue.
class ParkingLot {
 public:
  virtual void unpark_cancelled(std::uint64_t id) = 0;

 protected:
  ~ParkingLot() = default;
};

// Installed in the task's cancellation slot while it is parked. It holds the lot weakly: a slot may
// outlive the primitive.
class SlotCanceller {
 public:
  SlotCanceller(std::weak_ptr<ParkingLot> lot, std::shared_ptr<CancelFlag> flag, std::uint64_t id)
      : lot_(std::move(lot)), flag_(std::move(flag)), id_(id) {}
  void operator()(asio::cancellation_type type);

 private:
  std::weak_ptr<ParkingLot> lot_;
  std::shared_ptr<CancelFlag> flag_;
  std::uint64_t id_;
};

// Everything a primitive receives about a task that is about to park.
struct Ticket {
  ParkedPtr parked;
  std::shared_ptr<CancelFlag> flag;
  asio::cancellation_slot slot;

  // Routes a cancellation of the task to `lot` as unpark_cancelled(id). Call it before the task is
  // visible to other threads (under the primitive's lock), so a resumption can never race it.
  void connect(std::weak_ptr<ParkingLot> lot, std::uint64_t id) {
    if (slot.is_connected()) slot.template emplace<SlotCanceller>(std::move(lot), flag, id);
  }
};

template <class Handler>
class HandlerBoxFor final : public HandlerBox {
 public:
  explicit HandlerBoxFor(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(handler_))) {}

  void post(std::error_code ec, std::function<void()> give_back,
            std::shared_ptr<CancelFlag> flag) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), flag = std::move(flag), ec,
                          give_back = std::move(give_back)]() mutable {
      if (!ec && flag->requested.load()) {
        if (give_back) give_back();
        ec = asio::error::operation_aborted;
      }
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec);
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

// Suspends the calling task; `park_fn(Ticket)` stores the ticket or resumes it at once. A task
// whose cancellation was already requested does not park at all.
template <class ParkFn>
Task<void> park(ParkFn park_fn) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(make_error_code(asio::error::operation_aborted));
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [&park_fn](auto handler) {
        auto flag = std::make_shared<CancelFlag>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto& context =
            asio::query(asio::get_associated_executor(handler), asio::execution::context);
        auto registry = asio::use_service<ParkingService>(context).registry();
        auto key =
            registry->add(std::make_unique<HandlerBoxFor<decltype(handler)>>(std::move(handler)));
        park_fn(Ticket{std::make_unique<Parked>(registry, key, flag), flag, slot});
      },
      asio::use_awaitable);
}

// First-in first-out queue of parked tasks, addressable by id for cancellation. Not locked: its
// owner holds its own lock around every call.
class ParkedQueue {
 public:
  void push(std::uint64_t id, ParkedPtr parked);
  ParkedPtr pop_front();
  ParkedPtr take(std::uint64_t id);
  std::vector<ParkedPtr> take_all();
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<std::uint64_t, ParkedPtr>> entries_;
};

// Resumes every task with operation_aborted (a primitive going away).
void abort_all(std::vector<ParkedPtr> parked);

}  // namespace quorvane::runtime::detail
