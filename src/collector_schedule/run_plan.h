#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "collector_schedule/schedule.h"
#include "sightings/delivery/outcome.h"

// Whether an evaluation leads to a run, what the run does, and how the schedule moves after it:
// the provisional times before the run and the back-off after a failed delivery.
namespace quorvane::collector_schedule {

// A run that is cut short (the process ends) counts as tried and is tried again this much later.
inline constexpr std::uint64_t PROVISIONAL_SECS = 300;
inline constexpr std::uint64_t BACKOFF_START_SECS = 300;
inline constexpr std::uint64_t RETRY_BACKOFF_CAP_SECS = 21'600;
inline constexpr std::uint64_t BUDGET_BACKOFF_CAP_SECS = 3'600;

struct RunFlags {
  bool delivery_due = false;
  bool collection_due = false;
  // A retry the player asked for before `due`: a failure then never pushes `due` later.
  bool retry_only = false;
  friend bool operator==(const RunFlags&, const RunFlags&) = default;
};

// The run flags for `now` and whether a retry request counts, with the provisional times set in
// `schedule`; none when nothing is due (the schedule may still have changed before this, by the
// policy, and is saved by the caller).
std::optional<RunFlags> plan_run(Schedule& schedule, std::uint64_t now, bool retry_counts);

// What the schedule needs to know of a finished run.
struct RunReport {
  sightings::DeliveryOutcome outcome = sightings::DeliveryOutcome::Off;
  // The trophy step's next try; none when it gave none or did not run.
  std::optional<std::uint64_t> cabinet_retry = std::nullopt;
  // The collection job failed: the trophy cabinet keeps its provisional time.
  bool collection_failed = false;
};

// The length of the next failed delivery's back-off, kept in memory only: every process starts
// at BACKOFF_START_SECS.
struct Backoff {
  std::uint64_t secs = BACKOFF_START_SECS;
};

// A random duration from 0 to its argument at millisecond grain.
using Jitter = std::function<std::chrono::milliseconds(std::chrono::milliseconds)>;

// Moves the schedule after a run ending at `now`. A delivery that ended in outcome 4 (retry) or 7
// (budget spent) is tried again after b - b/4 + jitter(b/4), b the back-off held to the outcome's
// cap; the back-off then doubles up to that cap, except for a retry-only run, which keeps it and
// only ever brings `due` earlier. Any other end of a due delivery counts as a success: the next
// slot of the period, the back-off back at its start.
void finish_run(Schedule& schedule, Backoff& backoff, const RunFlags& flags,
                const RunReport& report, std::uint64_t now, std::uint64_t hash,
                const Jitter& jitter);

}  // namespace quorvane::collector_schedule
