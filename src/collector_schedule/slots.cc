#include "collector_schedule/slots.h"

#include <algorithm>
#include <limits>

namespace quorvane::collector_schedule {

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > MAX - a ? MAX : a + b;
}

// How far `t` lies behind `now`; 0 for a time still to come.
std::uint64_t behind(std::uint64_t now, std::uint64_t t) {
  return now > t ? now - t : 0;
}

}  // namespace

std::uint64_t next_slot(std::uint64_t t, std::uint64_t period, std::uint64_t hash) {
  const std::uint64_t slot = t - t % period + hash % period;
  return slot <= t ? saturating_add(slot, period) : slot;
}

Schedule default_schedule(std::uint64_t now, std::uint64_t hash) {
  return Schedule{.hours = DEFAULT_HOURS,
                  .last_success = 0,
                  .due = next_slot(now, DEFAULT_PERIOD_SECS, hash),
                  .cabinet_retry = std::nullopt};
}

bool repair_hours(Schedule& schedule, std::uint64_t now, std::uint64_t hash) {
  if (schedule.hours == DEFAULT_HOURS || schedule.hours == LONG_HOURS) return false;
  schedule.hours = DEFAULT_HOURS;
  schedule.last_success = now;
  schedule.due = next_slot(now, DEFAULT_PERIOD_SECS, hash);
  return true;
}

std::uint64_t earliest_time(const Schedule& schedule) {
  return schedule.cabinet_retry ? std::min(schedule.due, *schedule.cabinet_retry) : schedule.due;
}

bool spread_late_times(Schedule& schedule, std::uint64_t now, std::uint64_t hash) {
  if (behind(now, earliest_time(schedule)) < LATE_SECS) return false;
  const std::uint64_t spread = saturating_add(now, hash % SPREAD_SECS);
  if (behind(now, schedule.due) >= LATE_SECS) schedule.due = spread;
  if (schedule.cabinet_retry && behind(now, *schedule.cabinet_retry) >= LATE_SECS) {
    schedule.cabinet_retry = spread;
  }
  return true;
}

std::chrono::seconds next_wait(const Schedule& schedule, std::uint64_t now) {
  const std::uint64_t earliest = earliest_time(schedule);
  if (earliest <= now) return std::chrono::seconds(1);
  // A time years away (only a hand-edited file holds one) is waited for a year at a time, which
  // every timer can hold; the evaluation after it finds the time still to come and waits again.
  constexpr std::uint64_t YEAR = 366ULL * 86'400;
  const std::uint64_t left = std::min(earliest - now, YEAR);
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(left));
}

}  // namespace quorvane::collector_schedule
