/*
 * Runs the sightings collector as an endless coroutine. Each evaluation reads the current settings
 * and sign-in, loads and repairs that player's schedule file, decides whether a collection,
 * delivery and trophy upload run is due, and answers how long to wait; a notification on
 * notify_collector ends the wait early. Runs hold kick.run_lock and set kick.running while they
 * last, and data_changed and retry_requested are taken at evaluation time. Every outside action
 * comes through CollectorSteps, so the loop holds no App state itself. The schedule is saved with
 * provisional times before a run and again after finish_run.
 */
#include "app/collector_loop.h"

#include <exception>
#include <memory>
#include <utility>

#include "account/account_log.h"
#include "base/diagnostic_line.h"
#include "collector_schedule/policy.h"
#include "collector_schedule/schedule_file.h"
#include "collector_schedule/schedule_hash.h"
#include "collector_schedule/slots.h"
#include "runtime/cancel.h"

namespace quorvane::app {

namespace {

namespace cs = collector_schedule;
using sightings::DeliveryOutcome;

// `text` is a failure's own text: outside pieces in it were escaped where they were put in.
void write_line(std::string_view prefix, std::string_view text) {
  base::write_diagnostic_line(std::string(prefix) + std::string(text));
}

// Rethrows only to read the message: a std::exception gives its what() with control characters
// escaped, anything else a fixed text.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return base::escape_controls(e.what());
  } catch (...) {
    return "unknown failure";
  }
}

// The player an evaluation found, held for the run that may follow it.
struct Evaluation {
  // The game folder as text, compared with the current folder before delivery.
  std::string game;
  account::ApiSession session;
  std::filesystem::path archive;
  // Computed from the game folder and the account key; it names the schedule file and is passed to
  // each schedule function that sets times.
  std::uint64_t hash = 0;
  std::filesystem::path schedule_path;
};

class CollectorLoop {
 public:
  // The loop owns its steps; the runtime and kick must outlive it, as run_collector_loop's endless
  // loop ensures.
  CollectorLoop(runtime::Runtime& runtime, state::Kick& kick, CollectorSteps steps)
      : runtime_(runtime), kick_(kick), steps_(std::move(steps)) {}

  runtime::Task<void> wait(std::chrono::seconds length);
  // One evaluation and the run it may lead to; answers the length of the next wait.
  runtime::Task<std::chrono::seconds> evaluate();

 private:
  runtime::Clock& clock() { return runtime_.clock(); }
  std::uint64_t now() { return runtime::now_unix_secs(clock()); }

  runtime::Task<void> refresh_after_change();
  runtime::Task<std::chrono::seconds> consider(const Evaluation& ev);
  std::optional<cs::Schedule> load_schedule(const Evaluation& ev, std::uint64_t now);
  bool retry_counts(const Evaluation& ev);
  runtime::Task<void> apply_policy(const Evaluation& ev, cs::Schedule& schedule, std::uint64_t now);
  runtime::Task<cs::RunReport> run(const Evaluation& ev, const cs::RunFlags& flags);
  runtime::Task<cs::RunReport> run_locked(const Evaluation& ev, const cs::RunFlags& flags,
                                          std::optional<std::string>& failure);
  runtime::Task<std::expected<sightings::CollectedSightings, std::string>> collect(
      const CollectRequest& request);
  runtime::Task<void> write_search_sync(const std::string& game,
                                        const std::filesystem::path& archive);
  runtime::Task<void> consequences(const CollectorRun& run, DeliveryOutcome outcome,
                                   DeliveryOutcome collection);

  runtime::Runtime& runtime_;
  state::Kick& kick_;
  CollectorSteps steps_;
  // Kept across evaluations and handed to finish_run, so the pause after repeated failures can
  // grow from run to run.
  cs::Backoff backoff_;
};

runtime::Task<void> CollectorLoop::wait(std::chrono::seconds length) {
  // An optional hook told each wait's length before it begins; collector_loop leaves it empty.
  if (steps_.waiting) steps_.waiting(length);
  // The timer and a notification end the wait alike; what to do is decided by the evaluation.
  co_await runtime::race(kick_.notify_collector.wait(), runtime::CancelSignal{}, clock(),
                         std::chrono::milliseconds(length));
}

// Called only when data_changed was taken, before the evaluation reads anything.
runtime::Task<void> CollectorLoop::refresh_after_change() {
  // A plain pause: notifications that come meanwhile stay pending for the next wait.
  co_await clock().sleep_for(DATA_CHANGE_PAUSE);
  try {
    co_await steps_.refresh_sync_files();
  } catch (...) {
    // The refresh reports its own failures; the evaluation goes on either way.
  }
}

runtime::Task<std::chrono::seconds> CollectorLoop::evaluate() {
  // A taken flag is cleared, so one refresh answers any number of changes that came before it.
  if (kick_.data_changed.take()) co_await refresh_after_change();

  const bool sharing = state::sightings_shared(steps_.settings());
  std::optional<std::string> game = steps_.game_folder();
  std::optional<account::ApiSession> session = steps_.session();
  // Without a session, a game folder and sharing there is nothing to do; a retry asked for
  // meanwhile is dropped, not kept for later.
  if (!session || !game || !sharing) {
    kick_.retry_requested.clear();
    co_return COLLECTOR_IDLE_WAIT;
  }
  Evaluation ev;
  ev.game = std::move(*game);
  ev.session = std::move(*session);
  ev.archive = steps_.data_dir() / "archive";
  // The hash depends on the folder and account together, so each player and game gets a schedule
  // file of their own.
  ev.hash = cs::schedule_hash(ev.game, ev.session.account_key);
  ev.schedule_path = cs::schedule_path(ev.archive, ev.hash);
  const std::chrono::seconds next = co_await consider(ev);
  co_return next;
}

// A readable file is repaired and a missing one replaced by a default; any other read error, or a
// failed save of a change, answers nothing, and consider then waits SCHEDULE_TROUBLE_WAIT.
std::optional<cs::Schedule> CollectorLoop::load_schedule(const Evaluation& ev, std::uint64_t now) {
  cs::Schedule schedule;
  auto read = cs::read_schedule(ev.schedule_path);
  bool changed = false;
  if (read) {
    schedule = *read;
    changed = cs::repair_hours(schedule, now, ev.hash);
  } else if (read.error().kind == cs::ScheduleReadError::Kind::Missing) {
    schedule = cs::default_schedule(now, ev.hash);
    changed = true;
  } else {
    return std::nullopt;
  }
  if (changed && !cs::save_schedule(ev.schedule_path, schedule)) return std::nullopt;
  // Spreading late times is saved on its own, so a change there is kept even when the hours needed
  // no repair.
  if (cs::spread_late_times(schedule, now, ev.hash) &&
      !cs::save_schedule(ev.schedule_path, schedule)) {
    return std::nullopt;
  }
  return schedule;
}

bool CollectorLoop::retry_counts(const Evaluation& ev) {
  // The retry flag is taken even when the stored status turns out not to be "retry".
  if (!kick_.retry_requested.take()) return false;
  // Only a delivery that ended wanting a retry is retried; otherwise the request is dropped.
  const std::optional<std::string> status =
      steps_.stored_status(ev.archive, ev.game, ev.session.account_key);
  return status == "retry";
}

runtime::Task<void> CollectorLoop::apply_policy(const Evaluation& ev, cs::Schedule& schedule,
                                                std::uint64_t now) {
  // Starts failed, so a thrown fetch leaves the document failed and the policy untouched.
  std::expected<base::Value, std::string> document = std::unexpected(std::string());
  try {
    document = co_await steps_.fetch_collector_json(ev.session, cs::POLICY_NAME, cs::POLICY_PATH);
  } catch (...) {
    // Unreachable or unusable alike: the period stays as stored.
  }
  if (!document) co_return;
  // A policy without usable upload hours leaves the schedule as it is.
  const std::optional<std::uint64_t> hours = cs::policy_upload_hours(*document);
  if (hours) cs::apply_upload_hours(schedule, *hours, now, ev.hash);
}

runtime::Task<std::chrono::seconds> CollectorLoop::consider(const Evaluation& ev) {
  const std::uint64_t start = now();
  // Start time is read once; the earliest-time test, the policy and the plan all use it, while
  // waits are measured from a fresh now().
  std::optional<cs::Schedule> loaded = load_schedule(ev, start);
  if (!loaded) co_return SCHEDULE_TROUBLE_WAIT;
  cs::Schedule schedule = *loaded;

  const bool retry = retry_counts(ev);
  // Before the earliest time only a counted retry goes ahead.
  if (start < cs::earliest_time(schedule) && !retry) co_return cs::next_wait(schedule, now());

  // The policy is fetched only once the due time has passed, so not on every evaluation.
  if (schedule.due <= start) co_await apply_policy(ev, schedule, start);

  // No flags means no run is due even now; the schedule may still have changed through the policy.
  const std::optional<cs::RunFlags> flags = cs::plan_run(schedule, start, retry);
  if (!flags) {
    // Only a new period can get here; it is kept even when it cannot be saved.
    auto saved = cs::save_schedule(ev.schedule_path, schedule);
    if (!saved) write_line("Collector schedule: ", saved.error());
    co_return cs::next_wait(schedule, now());
  }
  // The provisional times count a run the process does not live to finish as tried.
  if (!cs::save_schedule(ev.schedule_path, schedule)) co_return SCHEDULE_TROUBLE_WAIT;

  // May take long: the run waits on run_lock and on network and file work.
  const cs::RunReport report = co_await run(ev, *flags);

  // finish_run is given the time after the run, not start, so the next times count from when the
  // run ended.
  cs::finish_run(schedule, backoff_, *flags, report, now(), ev.hash, steps_.jitter);
  auto saved = cs::save_schedule(ev.schedule_path, schedule);
  if (!saved) write_line("Collector schedule: ", saved.error());
  co_return cs::next_wait(schedule, now());
}

runtime::Task<cs::RunReport> CollectorLoop::run(const Evaluation& ev, const cs::RunFlags& flags) {
  // running is set before waiting for run_lock, so sync_status shows the run as busy while it
  // waits too.
  kick_.running.set();
  cs::RunReport report;
  std::optional<std::string> failure;
  {
    runtime::AsyncMutex::Guard guard = co_await kick_.run_lock.lock();
    std::exception_ptr error;
    try {
      report = co_await run_locked(ev, flags, failure);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      // A step that broke ends the run like a failed collection job: tried again after a pause.
      failure = failure_text(error);
      // The true flag marks the report as a failure, as for a failed collection job.
      report = cs::RunReport{DeliveryOutcome::Retry, std::nullopt, true};
    }
  }
  // Cleared after the guard's scope ends, so the lock is already free when windows hear of the
  // change.
  kick_.running.clear();
  steps_.emit_sync_status_changed();
  // The failure is written once, outside the lock, whether it came from collection or from a
  // broken step.
  if (failure) write_line("Collector upload: ", *failure);
  co_return report;
}

runtime::Task<cs::RunReport> CollectorLoop::run_locked(const Evaluation& ev,
                                                       const cs::RunFlags& flags,
                                                       std::optional<std::string>& failure) {
  // Reported when there is no folder or the player changed; no delivery or upload takes place.
  const cs::RunReport off{DeliveryOutcome::Off, std::nullopt, false};
  std::optional<std::string> game = steps_.game_folder();
  if (!game) co_return off;

  const std::filesystem::path archive = steps_.data_dir() / "archive";
  const bool share = state::sightings_shared(steps_.settings());
  std::optional<account::ApiSession> session = steps_.session();
  // The player may have signed out, signed in anew or changed the folder since the evaluation.
  const bool valid = session.has_value() && share &&
                     session->account_key == ev.session.account_key && *game == ev.game;

  // Collection runs even when the player changed; the collector is told so through session_valid
  // and share, and only the later steps are skipped.
  const CollectRequest request{.game = *game,
                               .archive = archive,
                               .session_valid = valid,
                               .delivery_due = flags.delivery_due,
                               .share = share,
                               .now = now()};
  std::expected<sightings::CollectedSightings, std::string> gathered = co_await collect(request);
  if (!gathered) {
    failure = gathered.error();
    co_return cs::RunReport{DeliveryOutcome::Retry, std::nullopt, true};
  }
  if (!valid) co_return off;

  // now stays 0 until a delivery is due and sets it just before delivering.
  CollectorRun run{.game = *game, .archive = archive, .session = std::move(*session), .now = 0};
  // The check captures this and copies of the game and session, so it needs only the loop to still
  // be alive when called.
  run.still_same_user = [this, game = run.game, session = run.session] {
    return steps_.still_same_user(game, session);
  };
  DeliveryOutcome outcome = DeliveryOutcome::Normal;
  if (flags.delivery_due) {
    run.now = now();
    outcome = co_await steps_.deliver(*gathered, run);
  }
  // The search sync file is written on every valid run, whether or not delivery was due.
  co_await write_search_sync(run.game, archive);

  collection::CollectionResult collection{DeliveryOutcome::Off, std::nullopt};
  // An Off, SignedOut or UpdateRequired delivery stops the trophy upload; Normal and Retry let it
  // go on.
  const bool delivery_allows = outcome != DeliveryOutcome::Off &&
                               outcome != DeliveryOutcome::SignedOut &&
                               outcome != DeliveryOutcome::UpdateRequired;
  // The user is checked again just before the upload, since delivery may have taken a while.
  if (delivery_allows && flags.collection_due && run.still_same_user()) {
    collection = co_await steps_.upload_trophies(gathered->collections, run);
  }
  co_await consequences(run, outcome, collection.code);
  co_return cs::RunReport{outcome, collection.retry_at, false};
}

runtime::Task<std::expected<sightings::CollectedSightings, std::string>> CollectorLoop::collect(
    const CollectRequest& request) {
  // request is captured by reference; the job is awaited to the end before collect returns, while
  // request still exists.
  const auto job = [this, &request]() -> std::expected<sightings::CollectedSightings, std::string> {
    try {
      return steps_.collect(request);
    } catch (...) {
      return std::unexpected(failure_text(std::current_exception()));
    }
  };
  // Exceptions from the collector become an unexpected with their text, so a failure here ends the
  // run as Retry in run_locked.
  auto gathered = co_await runtime_.blocking(job);
  co_return gathered;
}

runtime::Task<void> CollectorLoop::write_search_sync(const std::string& game,
                                                     const std::filesystem::path& archive) {
  // Sharing is read again here rather than passed in, so a change during delivery reaches the
  // search sync file.
  const bool share = state::sightings_shared(steps_.settings());
  const std::uint64_t at = now();
  const auto job = [this, &game, &archive, share, at] {
    try {
      steps_.write_search_sync(game, archive, share, at);
    } catch (...) {
      // Its result and its failure are not the run's concern.
    }
  };
  co_await runtime_.blocking(job);
}

runtime::Task<void> CollectorLoop::consequences(const CollectorRun& run, DeliveryOutcome outcome,
                                                DeliveryOutcome collection) {
  // A sign-out from either the delivery or the upload is handled once, before any update check.
  if (outcome == DeliveryOutcome::SignedOut || collection == DeliveryOutcome::SignedOut) {
    // Only the token the site refused is removed: a sign-in meanwhile stays.
    const bool signed_out = co_await steps_.sign_out_if_token(run.session.token);
    if (signed_out) steps_.emit_signin_changed();
  } else if (outcome == DeliveryOutcome::UpdateRequired ||
             collection == DeliveryOutcome::UpdateRequired) {
    // Only when neither asked for a sign-out does an UpdateRequired lead to checking for an
    // update.
    co_await steps_.check_update();
  }
}

}  // namespace

runtime::Task<void> run_collector_loop(runtime::Runtime& runtime, state::Kick& kick,
                                       CollectorSteps steps) {
  // On the heap: the steps are many, and a large coroutine frame upsets the compiler.
  const auto loop = std::make_unique<CollectorLoop>(runtime, kick, std::move(steps));
  // The first evaluation comes at once.
  std::chrono::seconds next{0};
  // The loop has no exit: each evaluation answers the next wait.
  for (;;) {
    // A zero wait, as at the start, goes straight to the next evaluation.
    if (next > std::chrono::seconds::zero()) co_await loop->wait(next);
    next = co_await loop->evaluate();
  }
}

}  // namespace quorvane::app
