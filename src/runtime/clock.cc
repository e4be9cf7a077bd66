/*
 * Provides two Clock implementations. The shared SystemClock reads real wall and steady time and
 * sleeps on an asio timer. ManualClock's time moves only through advance(). Its shared State keeps
 * elapsed time, a unix seconds count with a sub-second carry, and sleepers ordered by deadline and
 * then arrival. advance resumes the due sleepers after releasing the lock, and destroying the
 * clock aborts the rest.
 */
#include "runtime/clock.h"

#include <asio/steady_timer.hpp>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/park.h"

namespace quorvane::runtime {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_unix_secs() const override {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // Times before the epoch clamp to 0 instead of wrapping in the unsigned result.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  }

  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }

  Task<void> sleep_for(std::chrono::milliseconds d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// Manual time starts well after the steady clock's epoch so that code treating a default
// time_point as "never" still works under test.
constexpr std::chrono::steady_clock::time_point MANUAL_STEADY_START{std::chrono::hours(24)};

}  // namespace

std::uint64_t now_unix_secs(const Clock& clock) {
  return clock.now_unix_secs();
}

std::shared_ptr<Clock> system_clock() {
  // A function-local static, so it is built once and every caller gets the same shared instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

struct ManualClock::State final : detail::ParkingLot, std::enable_shared_from_this<State> {
  using Key = std::pair<std::chrono::milliseconds, std::uint64_t>;  // deadline, then arrival

  mutable std::mutex mu;
  std::chrono::milliseconds elapsed{0};
  std::uint64_t unix_secs = 0;
  std::chrono::milliseconds unix_fraction{0};  // below one second, carried by advance()
  std::uint64_t next_id = 0;
  std::map<Key, detail::ParkedPtr> sleepers;

  void park(detail::Ticket ticket, std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // A zero or negative sleep completes at once, without taking an id or a place in sleepers.
    if (d <= std::chrono::milliseconds::zero()) {
      lock.unlock();
      ticket.parked->resume({}, {});
      return;
    }
    std::uint64_t id = next_id++;
    ticket.connect(weak_from_this(), id);
    // The key orders by deadline and then id, so equal deadlines wake in arrival order. For
    // example, two 5ms sleeps started at elapsed 0 both have deadline 5ms and wake as id 0, then
    // id 1.
    sleepers.emplace(Key{elapsed + d, id}, std::move(ticket.parked));
  }

  void unpark_cancelled(std::uint64_t id) override {
    detail::ParkedPtr parked;
    {
      std::lock_guard lock(mu);
      // sleepers is keyed by deadline first, so finding an id takes a linear scan.
      for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
        if (it->first.second == id) {
          parked = std::move(it->second);
          sleepers.erase(it);
          break;
        }
      }
    }
    if (parked) parked->resume(asio::error::operation_aborted, {});
  }

  std::vector<detail::ParkedPtr> take_all() {
    std::lock_guard lock(mu);
    std::vector<detail::ParkedPtr> all;
    for (auto& [key, parked] : sleepers) all.push_back(std::move(parked));
    sleepers.clear();
    return all;
  }
};

ManualClock::ManualClock(std::uint64_t unix_secs) : state_(std::make_shared<State>()) {
  state_->unix_secs = unix_secs;
}

ManualClock::~ManualClock() {
  // Sleepers still parked when the clock is destroyed are handed to abort_all instead of being
  // left parked.
  detail::abort_all(state_->take_all());
}

std::uint64_t ManualClock::now_unix_secs() const {
  std::lock_guard lock(state_->mu);
  return state_->unix_secs;
}

std::chrono::steady_clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mu);
  return MANUAL_STEADY_START + state_->elapsed;
}

Task<void> ManualClock::sleep_for(std::chrono::milliseconds d) {
  std::shared_ptr<State> state = state_;
  co_await detail::park([&](detail::Ticket ticket) { state->park(std::move(ticket), d); });
}

void ManualClock::advance(std::chrono::milliseconds d) {
  // A negative step counts as zero, so elapsed never goes backwards.
  if (d < std::chrono::milliseconds::zero()) d = std::chrono::milliseconds::zero();
  std::vector<detail::ParkedPtr> due;
  {
    std::lock_guard lock(state_->mu);
    state_->elapsed += d;
    state_->unix_fraction += d;
    // Whole seconds move into unix_secs and the remainder stays behind. Advancing 700ms twice adds
    // 1 second and leaves 400ms.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(state_->unix_fraction);
    state_->unix_secs += static_cast<std::uint64_t>(whole.count());
    state_->unix_fraction -= whole;
    auto& sleepers = state_->sleepers;
    // The map's first key has the earliest deadline, so popping from the front while it is due
    // takes exactly the due sleepers.
    while (!sleepers.empty() && sleepers.begin()->first.first <= state_->elapsed) {
      due.push_back(std::move(sleepers.begin()->second));
      sleepers.erase(sleepers.begin());
    }
  }
  // Sleepers are resumed in deadline, then arrival order, after mu is released.
  for (auto& parked : due) parked->resume({}, {});
}

void ManualClock::set_unix_secs(std::uint64_t s) {
  std::lock_guard lock(state_->mu);
  state_->unix_secs = s;
  // Resetting the carry makes the next whole second count from this point.
  state_->unix_fraction = std::chrono::milliseconds::zero();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mu);
  return state_->sleepers.size();
}

}  // namespace quorvane::runtime
