#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/task.h"

namespace quorvane::runtime {

// Time. Every clock read and every sleep in the program goes through a Clock, so tests can run a
// 43,200 s schedule in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970, truncated; 0 for any time before 1970.
  virtual std::uint64_t now_unix_secs() const = 0;
  // Monotonic.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Honours asio cancellation (the sleep ends with operation_aborted), so a sleep can be the
  // losing branch of a race.
  virtual Task<void> sleep_for(std::chrono::milliseconds d) = 0;
};

std::uint64_t now_unix_secs(const Clock& clock);

// Real time; sleeps on an asio::steady_timer of the sleeping task's executor. One instance for the
// whole process.
std::shared_ptr<Clock> system_clock();

// Test clock: time moves only when advance() is called. advance() resumes every sleeper whose
// deadline has come, in deadline order (ties in the order they went to sleep), each on its own
// executor. A sleeper sees only the time after the whole advance, not the intermediate steps.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t unix_secs = 1'700'000'000);
  // Pending sleepers end with operation_aborted.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::uint64_t now_unix_secs() const override;
  std::chrono::steady_clock::time_point now() const override;
  Task<void> sleep_for(std::chrono::milliseconds d) override;

  // Moves both the monotonic and the wall clock forward; a negative step counts as zero.
  void advance(std::chrono::milliseconds d);
  // Sets the wall clock only; the monotonic clock and the sleepers are unaffected.
  void set_unix_secs(std::uint64_t s);
  // How many sleeps are pending (tests wait for a task to reach its sleep).
  std::size_t sleepers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::runtime
