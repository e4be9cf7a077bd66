/*
 * Turns a schedule and the clock into a run, then moves the schedule after it. plan_run comes
 * first: it decides what the run does and writes provisional times 300 s out, so a run cut short
 * is tried again. finish_run then replaces those times from the run's report, using the flags
 * plan_run returned and the Backoff the caller keeps across runs.
 */
#include "collector_schedule/run_plan.h"

#include <algorithm>

#include "collector_schedule/slots.h"

namespace quorvane::collector_schedule {

std::optional<RunFlags> plan_run(Schedule& schedule, std::uint64_t now, bool retry_counts) {
  RunFlags flags;
  if (schedule.due <= now) {
    flags.delivery_due = true;
    flags.collection_due = true;
    schedule.due = now + PROVISIONAL_SECS;
  } else {
    flags.collection_due = schedule.cabinet_retry && *schedule.cabinet_retry <= now;
    flags.delivery_due = retry_counts;
    flags.retry_only = retry_counts;
    if (!flags.collection_due && !flags.delivery_due) return std::nullopt;
  }
  // A due run sets a provisional cabinet time even when there was none before.
  if (flags.collection_due) schedule.cabinet_retry = now + PROVISIONAL_SECS;
  return flags;
}

void finish_run(Schedule& schedule, Backoff& backoff, const RunFlags& flags,
                const RunReport& report, std::uint64_t now, std::uint64_t hash,
                const Jitter& jitter) {
  if (flags.collection_due && !report.collection_failed) {
    // The report's time replaces the provisional one, including when the report gives none; a
    // failed job keeps the provisional time.
    schedule.cabinet_retry = report.cabinet_retry;
  }
  if (!flags.delivery_due) return;

  using sightings::DeliveryOutcome;
  if (report.outcome == DeliveryOutcome::Retry || report.outcome == DeliveryOutcome::BudgetSpent) {
    const std::uint64_t cap =
        report.outcome == DeliveryOutcome::Retry ? RETRY_BACKOFF_CAP_SECS : BUDGET_BACKOFF_CAP_SECS;
    const std::uint64_t b = std::min(backoff.secs, cap);
    const std::chrono::milliseconds length(static_cast<std::int64_t>(b) * 1000);
    const std::chrono::milliseconds quarter = length / 4;
    const std::chrono::milliseconds drawn =
        std::clamp(jitter(quarter), std::chrono::milliseconds::zero(), quarter);
    // duration_cast truncates to whole seconds; b = 300 gives a quarter of 75 s and a delay from
    // 225 to 300 s.
    const auto delay = std::chrono::duration_cast<std::chrono::seconds>(length - quarter + drawn);
    const std::uint64_t retry_at = now + static_cast<std::uint64_t>(delay.count());
    if (flags.retry_only) {
      // The back-off is left as it was.
      schedule.due = std::min(schedule.due, retry_at);
    } else {
      schedule.due = retry_at;
      backoff.secs = std::min(2 * b, cap);
    }
    return;
  }
  schedule.last_success = now;
  schedule.due = next_slot(now, schedule.hours * SECS_PER_HOUR, hash);
  backoff.secs = BACKOFF_START_SECS;
}

}  // namespace quorvane::collector_schedule
