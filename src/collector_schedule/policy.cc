/*
 * Reads uploadHours from a policy document and applies it to a Schedule, accepting only
 * DEFAULT_HOURS or LONG_HOURS.
 */
#include "collector_schedule/policy.h"

#include <algorithm>

#include "collector_schedule/slots.h"

namespace quorvane::collector_schedule {

std::optional<std::uint64_t> policy_upload_hours(const base::Value& document) {
  if (!document.is_map()) return std::nullopt;
  const base::Value* hours = document.as_map().find("uploadHours");
  if (hours == nullptr) return std::nullopt;
  std::optional<std::uint64_t> value = hours->unsigned_integer();
  // An empty optional never equals either constant, so a non-integer value also returns none.
  if (value != DEFAULT_HOURS && value != LONG_HOURS) return std::nullopt;
  return value;
}

bool apply_upload_hours(Schedule& schedule, std::uint64_t hours, std::uint64_t now,
                        std::uint64_t hash) {
  if (hours == schedule.hours || (hours != DEFAULT_HOURS && hours != LONG_HOURS)) return false;
  schedule.hours = hours;
  // A last_success of 0 means no success yet, so due is kept; otherwise the next slot is clamped
  // to be no earlier than now.
  if (schedule.last_success != 0) {
    schedule.due = std::max(now, next_slot(schedule.last_success, hours * SECS_PER_HOUR, hash));
  }
  return true;
}

}  // namespace quorvane::collector_schedule
