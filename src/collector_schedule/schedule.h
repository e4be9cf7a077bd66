#pragma once

#include <cstdint>
#include <optional>

// The collector's per-player schedule: when the next regular run is due, when the trophy cabinet
// is tried again, and the period the player's runs repeat in. Plain values: the rules that move
// them (slots.h, policy.h, run_plan.h) are pure, and the file (schedule_file.h) is the only I/O.
namespace quorvane::collector_schedule {

// The periods the site may ask for; any other `hours` in a file is repaired to the first.
inline constexpr std::uint64_t DEFAULT_HOURS = 12;
inline constexpr std::uint64_t LONG_HOURS = 24;
inline constexpr std::uint64_t SECS_PER_HOUR = 3'600;
inline constexpr std::uint64_t DEFAULT_PERIOD_SECS = DEFAULT_HOURS * SECS_PER_HOUR;

struct Schedule {
  std::uint64_t hours = DEFAULT_HOURS;
  std::uint64_t last_success = 0;  // Unix seconds; 0 = never
  std::uint64_t due = 0;           // Unix seconds of the next regular run
  std::optional<std::uint64_t> cabinet_retry = std::nullopt;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

}  // namespace quorvane::collector_schedule
