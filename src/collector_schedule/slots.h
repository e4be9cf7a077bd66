#pragma once

#include <chrono>
#include <cstdint>

#include "collector_schedule/schedule.h"

// Where a player's times fall: the slot rule and the corrections the loop makes to a schedule it
// has just read, before deciding whether anything is due. All pure.
namespace quorvane::collector_schedule {

// A time that lies this far behind is late: the application was not running when it came.
inline constexpr std::uint64_t LATE_SECS = 301;
// Late times are moved to now plus the player's share of this window.
inline constexpr std::uint64_t SPREAD_SECS = 300;

// The player's first slot after `t` in a period of `period` seconds: the period's start plus
// hash mod period, one period later when that is not after `t`. Always later than `t`.
std::uint64_t next_slot(std::uint64_t t, std::uint64_t period, std::uint64_t hash);

// A new player: 12 hours, never a success, due at the next 12-hour slot, no trophy retry.
Schedule default_schedule(std::uint64_t now, std::uint64_t hash);

// `hours` other than 12 or 24 (a damaged or foreign file) becomes 12, with the success counted
// now and `due` at the next 12-hour slot; `cabinet_retry` is kept. True when it changed anything.
bool repair_hours(Schedule& schedule, std::uint64_t now, std::uint64_t hash);

// `due`, or `cabinet_retry` when that comes first.
std::uint64_t earliest_time(const Schedule& schedule);

// When the earliest time lies LATE_SECS or more behind `now`, every time that late moves to
// now + hash mod SPREAD_SECS, so the players that all start their computers in the morning don't
// all run in the same second. True when it changed anything.
bool spread_late_times(Schedule& schedule, std::uint64_t now, std::uint64_t hash);

// How long to sleep until the earliest time, read against `now`; never less than one second, so a
// time in the past cannot spin the loop.
std::chrono::seconds next_wait(const Schedule& schedule, std::uint64_t now);

}  // namespace quorvane::collector_schedule
