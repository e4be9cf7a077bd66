/*
 * Runs one delivery pass of sightings for one installation and account. It loads the ledger,
 * splits the gathered streams into regular and discovery parts, and moves legacy checkpoint keys
 * and counter-carrying batches to their current form. Then it groups the streams by stream key
 * into plans served in turns. A survey decides whether the site must be asked at all; after that
 * the upload loop cuts or resends one batch per turn, settles each answer into the ledger and
 * saves after every change. At the end the run stores synced sequence numbers, sets the account's
 * status word and saves if anything changed.
 */
#include "sightings/delivery/deliver.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "account/account_log.h"
#include "base/diagnostic_line.h"
#include "base/json.h"
#include "net/http_client.h"
#include "sightings/changed_records.h"
#include "sightings/counter_batch.h"
#include "sightings/delivery/batches.h"
#include "sightings/delivery/lists.h"
#include "sightings/delivery/upload.h"
#include "sightings/digest.h"
#include "sightings/discovery_split.h"
#include "sightings/feedback.h"
#include "sightings/install_key.h"
#include "sightings/ledger.h"
#include "sightings/ledger_cache.h"
#include "sightings/stream_key.h"

namespace quorvane::sightings {
namespace {

// 21,600 s is 6 hours of pause after the site says off, 43,200 s is 12 hours during which an
// earlier "on" answer is trusted, and 604,800 s is 7 days for "enough".
constexpr std::uint64_t OFF_WINDOW_SECS = 21'600;
constexpr std::uint64_t ON_WINDOW_SECS = 43'200;
constexpr std::uint64_t ENOUGH_WINDOW_SECS = 604'800;
// A pending queue with no gathered stream is judged a discovery plan only by this ending of its
// key.
constexpr std::string_view DISCOVERY_KEY_SUFFIX = ":collector";

// What the site wants of this player: everything, nothing, or only discoveries.
enum class SiteState { On, Off, Enough };

// How a stage of the run ended: to the end-of-run rules, or straight out without saving.
struct Ending {
  DeliveryOutcome outcome;
  // When set, `run` returns the outcome without `finish`, so no status is written and no final
  // save is made.
  bool at_once = false;
};

void checkpoint_line(std::string_view error) {
  base::write_diagnostic_line("sightings checkpoint: " + std::string(error));
}

// Returns an empty string when the member is missing or is not a string.
std::string client_text(const ClientFacts& client, std::string_view name) {
  const base::String* text = client.get_string(name);
  return text != nullptr ? std::string(*text) : std::string();
}

// Moves the entry by node extraction, so the checkpoints are kept as they are. `migrate_sent_keys`
// calls this only after checking that `to` is not yet in `sent`.
bool rename_sent(SightingsLedger& ledger, const std::string& from, const std::string& to) {
  auto node = ledger.sent.extract(from);
  if (node.empty()) return false;
  node.key() = to;
  ledger.sent.insert(std::move(node));
  return true;
}

// Checkpoints stored under the two older key forms of a regular "quorvane" stream follow it;
// the form without client facts goes to the last stream of that installation.
bool migrate_sent_keys(SightingsLedger& ledger, std::string_view install,
                       const std::vector<SightingStream>& streams) {
  auto legacy = [](const SightingStream& s) { return s.source == SOURCE_QUORVANE && !s.discovery; };
  // Holds the index of the last legacy stream of each install id, so the older key form without
  // client facts can go to that stream alone.
  std::unordered_map<std::string_view, std::size_t> last_of_id;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (legacy(streams[i])) last_of_id[streams[i].id] = i;
  }
  bool moved = false;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const SightingStream& stream = streams[i];
    if (!legacy(stream)) continue;
    const std::string key = stream_key(install, stream);
    // A stream already stored under its current key keeps it; older forms are left untouched for
    // it.
    if (ledger.sent.contains(key)) continue;
    const std::string a =
        std::string(install) + ":" + std::string(SOURCE_QUORVANE) + ":" + stream.id;
    const std::string b =
        a + ":" + client_text(stream.client, "build") + ":" + client_text(stream.client, "locale");
    // Example: legacy streams with the same id at indexes 0 and 2. Each may take form `b` for its
    // own build and locale, but only index 2 may take form `a`.
    const bool later = last_of_id[stream.id] != i;
    if (rename_sent(ledger, b, key)) {
      moved = true;
    } else if (!later && rename_sent(ledger, a, key)) {
      moved = true;
    }
  }
  return moved;
}

// The stream a legacy batch was cut from, as far as its body tells.
SightingStream stream_of_body(const base::Value& body) {
  SightingStream stream;
  const base::String* source = body.get_string("source");
  stream.source = source != nullptr && *source == SOURCE_ZELVIK ? std::string(SOURCE_ZELVIK)
                                                                : std::string(SOURCE_QUORVANE);
  if (const base::String* id = body.get_string("install")) stream.id = *id;
  if (const base::Value* client = body.get("client")) stream.client = *client;
  if (const base::List* facts = body.get_list("facts")) {
    stream.facts.assign(facts->begin(), facts->end());
  }
  if (const base::List* characters = body.get_list("characters")) {
    stream.characters =
        CharacterList(std::vector<CharacterRecord>(characters->begin(), characters->end()));
  }
  const base::Value* discovery = body.get("discovery");
  stream.discovery = discovery != nullptr && discovery->is_bool() && discovery->as_bool();
  return stream;
}

// Queued batches that still carry counters are taken out and their records queued again in the
// form the site takes now.
bool migrate_counter_batches(Delivery& delivery, std::string_view install, std::uint64_t now) {
  std::vector<Batch> side;
  for (auto queue = delivery.pending.begin(); queue != delivery.pending.end();) {
    const std::size_t before = side.size();
    std::erase_if(queue->second, [&](const Batch& batch) {
      return take_counter_batch(batch, side) == BatchFate::TakeOut;
    });
    // Only a queue that this pass emptied is erased; a queue that was empty before stays.
    if (side.size() != before && queue->second.empty()) {
      queue = delivery.pending.erase(queue);
    } else {
      ++queue;
    }
  }
  for (const Batch& taken : side) {
    for (SightingStream& stream : normalize_discoveries(stream_of_body(taken.body))) {
      std::vector<ChangedRecord> changed = changed_records(stream.facts, nullptr);
      const std::size_t limit = batch_record_limit(stream.discovery);
      std::vector<Batch>& queue = delivery.pending[stream_key(install, stream)];
      // Cuts the records into consecutive spans of at most `limit`. For example, a limit of 100
      // and 250 records give spans starting at 0, 100 and 200, of sizes 100, 100 and 50.
      for (std::size_t from = 0; from < changed.size(); from += limit) {
        const std::size_t n = std::min(limit, changed.size() - from);
        queue.push_back(build_batch(stream, std::span(changed).subspan(from, n), now));
      }
    }
  }
  return !side.empty();
}

// A missing or non-boolean member gives nullopt, so `== true` tests treat it as not true.
std::optional<bool> answer_flag(const base::Value& answer, std::string_view name) {
  const base::Value* member = answer.get(name);
  if (member == nullptr || !member->is_bool()) return std::nullopt;
  return member->as_bool();
}

class DeliveryRun {
 public:
  // `now_` is read from `in_` after `in_` has taken the inputs, which relies on `in_` being
  // declared before `now_`.
  DeliveryRun(runtime::Runtime& runtime, DeliveryInputs in)
      : runtime_(runtime), in_(std::move(in)), now_(in_.now) {}

  runtime::Task<DeliveryOutcome> run() {
    const std::optional<std::string> game =
        in_.game ? std::optional<std::string>(in_.game->string()) : std::nullopt;
    install_ = install_key(game ? std::optional<std::string_view>(*game) : std::nullopt);
    // Delivery state is kept per installation and account, under "<install>/<account>".
    delivery_key_ = install_ + "/" + in_.session.account_key;

    auto loaded = load_sightings_ledger(in_.archive);
    if (!loaded) {
      checkpoint_line(loaded.error());
      // A ledger that cannot be loaded ends the run at once, with nothing changed or saved.
      co_return DeliveryOutcome::Retry;
    }
    ledger_ = std::move(*loaded);
    if (in_.game && !in_.imports.empty()) {
      write_collector_sync(*in_.game, ledger_, in_.imports, now_);
    }
    for (SightingStream& gathered : in_.streams) {
      for (SightingStream& part : normalize_discoveries(std::move(gathered))) {
        streams_.push_back(std::move(part));
      }
    }
    // The gathered streams were moved into `streams_`; clearing drops the moved-from shells.
    in_.streams.clear();
    if (migrate_sent_keys(ledger_, install_, streams_)) dirty_ = true;
    if (same_user()) {
      const bool changed =
          co_await refresh_known_lists(runtime_, in_.session, streams_, ledger_, now_, in_.options);
      if (changed) dirty_ = true;
    }
    // Counter batches are migrated only in an existing entry, before `operator[]` below creates an
    // empty one.
    if (auto existing = ledger_.delivery.find(delivery_key_); existing != ledger_.delivery.end()) {
      if (migrate_counter_batches(existing->second, install_, now_)) dirty_ = true;
    }
    state_ = &ledger_.delivery[delivery_key_];
    // Returns without `finish`, so changes marked in `dirty_` so far are not saved in this run.
    if (!same_user() || state_->off_until > now_) co_return DeliveryOutcome::Off;

    build_work_list();
    const Ending ending = co_await survey_and_send();
    if (ending.at_once) co_return ending.outcome;
    co_return finish(ending.outcome);
  }

 private:
  // With no callback given, the user always counts as the same.
  bool same_user() const { return !in_.still_same_user || in_.still_same_user(); }

  // One plan per stream key (and kind), in the order the keys first appear: streams sharing a
  // key share its checkpoints and queue, and one turn of the work list is one batch per key.
  void build_work_list() {
    struct Group {
      std::string key;
      std::vector<const SightingStream*> streams;
      bool discovery;
    };
    std::vector<Group> groups;
    // One map per kind, indexed by `stream.discovery`, so a regular and a discovery stream with
    // the same key form separate plans.
    std::unordered_map<std::string, std::size_t> group_of[2];
    for (const SightingStream& stream : streams_) {
      std::string key = stream_key(install_, stream);
      auto [at, added] = group_of[stream.discovery].try_emplace(key, groups.size());
      if (added) groups.push_back(Group{std::move(key), {}, stream.discovery});
      groups[at->second].streams.push_back(&stream);
    }
    plans_.reserve(groups.size() + state_->pending.size());
    for (Group& group : groups) {
      plans_.push_back(
          stream_plan(std::move(group.key), std::move(group.streams), group.discovery));
    }
    std::unordered_set<std::string_view> planned;
    for (const StreamPlan& plan : plans_) planned.insert(plan.key);
    // Queues left from earlier runs with no gathered stream still get a plan with no streams, so
    // their batches are sent.
    for (const auto& [key, queue] : state_->pending) {
      if (planned.contains(key)) continue;
      plans_.push_back(stream_plan(key, {}, std::string_view(key).ends_with(DISCOVERY_KEY_SUFFIX)));
    }
    // Discovery plans are served before regular ones. Within each kind the order is rotated to
    // start after the last key served: with keys x, y, z and last y, the order becomes z, x, y. If
    // the last key is absent or already at the end, the order stays.
    for (const bool discovery : {true, false}) {
      std::vector<std::size_t> group;
      for (std::size_t i = 0; i < plans_.size(); ++i) {
        if (plans_[i].discovery == discovery) group.push_back(i);
      }
      const std::string& last = discovery ? state_->last_discovery : state_->last_regular;
      auto served = std::find_if(group.begin(), group.end(),
                                 [&](std::size_t i) { return plans_[i].key == last; });
      if (served != group.end() && served + 1 != group.end()) {
        std::rotate(group.begin(), served + 1, group.end());
      }
      work_.insert(work_.end(), group.begin(), group.end());
    }
  }

  // Null both when the key has no queue and when its queue is empty, so callers treat the two
  // alike.
  const std::vector<Batch>* queue_of(const StreamPlan& plan) const {
    auto queue = state_->pending.find(plan.key);
    if (queue == state_->pending.end() || queue->second.empty()) return nullptr;
    return &queue->second;
  }

  std::uint64_t pause_of(const StreamPlan& plan) const {
    return plan.discovery ? state_->discovery_pause : state_->regular_pause;
  }

  // Decides from local state alone whether the site must be contacted. The "enough" and "on"
  // windows hold only after a first drop has been recorded, and "enough" takes precedence over
  // "on". The regular pause is raised to the ledger-wide `paused_until`.
  runtime::Task<Ending> survey_and_send() {
    const bool enough_holds = state_->first_drop && state_->enough_until > now_;
    const bool on_holds = state_->first_drop && !enough_holds && state_->on_until > now_;
    state_->regular_pause = std::max(state_->regular_pause, ledger_.paused_until);
    bool sendable = false;
    bool paused = false;
    for (const std::size_t i : work_) {
      StreamPlan& plan = plans_[i];
      if (!plan.discovery && enough_holds) continue;
      bool something = queue_of(plan) != nullptr;
      if (!something) {
        // Records are surveyed only for plans with no queue. The result stays in the plan for the
        // upload loop, so they are not surveyed again.
        plan.sendable = sendable_of(i, !enough_holds);
        something = !plan.sendable->empty();
      }
      if (!something) continue;
      if (now_ >= pause_of(plan)) {
        sendable = true;
      } else {
        paused = true;
      }
    }
    // The wanted list is due when it was never fetched, or when at least LIST_REFRESH_SECS have
    // passed since; a `wanted_at` in the future is not due.
    wanted_due_ = ledger_.wanted_at == 0 ||
                  (now_ > ledger_.wanted_at && now_ - ledger_.wanted_at >= LIST_REFRESH_SECS);
    const DeliveryOutcome idle = paused ? DeliveryOutcome::Paused : DeliveryOutcome::Normal;
    if (enough_holds) {
      site_ = SiteState::Enough;
      if (!sendable) co_return Ending{idle};
      dirty_ = true;
      co_return co_await apply_site_state(true, false);
    }
    site_ = SiteState::On;
    // Even with nothing sendable, the site is still asked when the wanted list is due and no plan
    // is paused.
    if (!sendable && (paused || !wanted_due_)) co_return Ending{idle};
    dirty_ = true;
    if (on_holds) co_return co_await apply_site_state(false, true);
    const std::optional<DeliveryOutcome> failed = co_await ask_site();
    if (failed) co_return Ending{*failed};
    co_return co_await apply_site_state(false, false);
  }

  // GET the site's sightings switch; sets the site state, or answers the run's outcome.
  runtime::Task<std::optional<DeliveryOutcome>> ask_site() {
    auto request = account::site_request(in_.session, "GET", SIGHTINGS_PATH);
    if (!request) co_return DeliveryOutcome::Retry;
    request->timeout = in_.options.status_timeout;
    const net::HttpClient& client = *in_.session.client;
    const net::Request& sent = *request;
    // The lambda holds references to the client and the request. Both live in this coroutine's
    // frame across the `co_await`.
    auto get = [&client, &sent] { return client.send_capped(sent, COLLECTOR_ANSWER_CAP); };
    auto response = co_await runtime_.blocking(get);
    if (!response) co_return DeliveryOutcome::Retry;
    if (response->status == 401) co_return DeliveryOutcome::SignedOut;
    if (!response->success()) co_return DeliveryOutcome::Retry;
    auto answer = base::parse_json(response->body);
    if (!answer) co_return DeliveryOutcome::Retry;
    if (answer_flag(*answer, "update") == true) co_return DeliveryOutcome::UpdateRequired;
    const std::optional<bool> enabled = answer_flag(*answer, "enabled");
    const std::optional<bool> enough = answer_flag(*answer, "enough");
    if (enabled == false && enough != true) {
      site_ = SiteState::Off;
      co_return std::nullopt;
    }
    if (answer_flag(*answer, "receipts") != true || answer_flag(*answer, "firstDrop") != true ||
        answer_flag(*answer, "discoveries") != true) {
      co_return DeliveryOutcome::Retry;
    }
    if (enabled == true) {
      site_ = SiteState::On;
    } else if (enough == true) {
      site_ = SiteState::Enough;
    } else {
      co_return DeliveryOutcome::Retry;
    }
    co_return std::nullopt;
  }

  // Applies the site state: Off starts the off window, and Enough starts its window unless it
  // already held. On clears "enough", extends "on" unless it already held, and fetches the wanted
  // list if due. Only On allows regular records in the upload loop.
  runtime::Task<Ending> apply_site_state(bool enough_held, bool on_held) {
    // A changed user ends the run at once, with nothing recorded.
    if (!same_user()) co_return Ending{DeliveryOutcome::Off, true};
    state_->first_drop = true;
    if (site_ == SiteState::Off) {
      state_->off_until = now_ + OFF_WINDOW_SECS;
      co_return Ending{DeliveryOutcome::Off};
    }
    if (site_ == SiteState::Enough) {
      if (!enough_held) {
        state_->enough_until = now_ + ENOUGH_WINDOW_SECS;
        // Regular records surveyed while they were allowed are not sent now; a discovery
        // stream's records do not depend on that, so they are kept.
        for (StreamPlan& plan : plans_) {
          if (!plan.discovery) plan.sendable.reset();
        }
      }
    } else {
      state_->enough_until = 0;
      if (!on_held) state_->on_until = now_ + ON_WINDOW_SECS;
      if (wanted_due_) {
        co_await fetch_wanted_items(runtime_, in_.session, ledger_, now_, in_.options);
      }
    }
    regular_allowed_ = site_ == SiteState::On;
    co_return co_await upload_loop();
  }

  // Whole seconds since the loop began, counted from the run's start time.
  std::uint64_t current_time() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(runtime_.clock().now() - loop_start_);
    // A negative elapsed time counts as zero, so the result is never earlier than the run's start
    // time.
    return now_ + static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  }

  // A failed save also writes a diagnostic line.
  bool save() {
    auto saved = save_sightings_ledger(in_.archive, ledger_, text_cache_);
    if (saved) return true;
    checkpoint_line(saved.error());
    return false;
  }

  // Each turn takes the front plan index. After a receipt, a rejection, a split or an expiry the
  // index goes to the back, so every plan gets a turn before any plan gets a second. A
  // rate-limited or retried plan is not put back, and the loop ends when no turns remain.
  runtime::Task<Ending> upload_loop() {
    loop_start_ = runtime_.clock().now();
    bool retry = false;
    bool paused = false;
    while (!work_.empty()) {
      const std::size_t index = work_.front();
      work_.pop_front();
      if (!same_user()) co_return Ending{DeliveryOutcome::Off};
      StreamPlan& plan = plans_[index];
      if (!plan.discovery && !regular_allowed_) continue;
      const bool queued = queue_of(plan) != nullptr;
      if (!queued) {
        if (!plan.sendable) {
          plan.sendable = sendable_of(index, regular_allowed_);
        }
        // A plan with no queue and no records left is dropped from the rotation.
        if (plan.records_left() == 0) continue;
      }
      if (now_ < pause_of(plan)) {
        paused = true;
        continue;
      }
      // Ends the loop as soon as the run's record budget is used up, even if other plans still
      // have work.
      if (budget_ == 0) co_return Ending{DeliveryOutcome::BudgetSpent};
      if (queued) {
        Batch& front = state_->pending.find(plan.key)->second.front();
        // A creation time of zero means the batch was never stamped. It is stamped now and saved,
        // so its expiry counts from this run.
        if (front.created == 0) {
          front.created = now_;
          if (!save()) co_return Ending{DeliveryOutcome::Retry, true};
        } else if (batch_expired(front, now_)) {
          note_front_batch(plan.key);
          expire_front_batch(ledger_, *state_, plan.key);
          if (!save()) co_return Ending{DeliveryOutcome::Retry, true};
          work_.push_back(index);
          continue;
        }
      } else {
        // A new batch is cut within the remaining budget and saved before it is sent, so it stays
        // queued if the send never completes.
        state_->pending[plan.key].push_back(cut_batch(plan, budget_, now_));
        if (!save()) co_return Ending{DeliveryOutcome::Retry, true};
      }
      // The user is checked again, since the saves above may have taken time.
      if (!same_user()) co_return Ending{DeliveryOutcome::Off};
      const Batch& candidate = state_->pending.find(plan.key)->second.front();
      const UploadAnswer answer =
          co_await send_batch(runtime_, in_.session, candidate, in_.options);
      switch (answer.kind) {
        case AnswerKind::Receipt:
        case AnswerKind::RejectedWhole:
          // A receipt settles the batch with the indexes the site rejected; a whole rejection
          // rejects every record in it.
          settle(plan, answer.rejected, answer.kind == AnswerKind::RejectedWhole);
          if (!save()) co_return Ending{DeliveryOutcome::Retry, true};
          work_.push_back(index);
          break;
        case AnswerKind::TooLarge: {
          const Batch& refused = state_->pending.find(plan.key)->second.front();
          // Only a refused batch with at least two records and a well-formed body is split; any
          // other refused batch is rejected whole.
          if (refused.checkpoints.size() >= 2 && splittable(refused)) {
            split_front_batch(*state_, plan.key, now_);
          } else {
            settle(plan, {}, true);
          }
          if (!save()) co_return Ending{DeliveryOutcome::Retry, true};
          work_.push_back(index);
          break;
        }
        // Pauses only the plans of this kind, until the next UTC midnight; the `pause_of` check
        // then skips them on later turns.
        case AnswerKind::RateLimited:
          (plan.discovery ? state_->discovery_pause : state_->regular_pause) =
              next_midnight_utc(now_);
          paused = true;
          break;
        case AnswerKind::Retry:
          retry = true;
          break;
        case AnswerKind::SignedOut:
          co_return Ending{DeliveryOutcome::SignedOut};
        case AnswerKind::UpdateRequired:
          co_return Ending{DeliveryOutcome::UpdateRequired};
        case AnswerKind::Forbidden:
          co_return Ending{DeliveryOutcome::Off};
      }
    }
    // A retry takes precedence over a pause as the loop's outcome.
    if (retry) co_return Ending{DeliveryOutcome::Retry};
    co_return Ending{paused ? DeliveryOutcome::Paused : DeliveryOutcome::Normal};
  }

  // The checkpoints of the stream's front batch are about to go into `sent`: the only changes a
  // run makes to `sent` after its first save.
  void note_front_batch(const std::string& stream) {
    for (const auto& [record, checkpoint] :
         state_->pending.find(stream)->second.front().checkpoints) {
      text_cache_.sent_changed(stream, record);
    }
  }

  // Settles the front batch at the current time and reduces the budget by the number settled,
  // floored at zero: a budget of 100 with 150 settled gives 0.
  void settle(const StreamPlan& plan, std::span<const std::uint64_t> rejected, bool reject_all) {
    note_front_batch(plan.key);
    const std::size_t n = settle_front_batch(ledger_, *state_, plan.key, plan.discovery, rejected,
                                             reject_all, current_time());
    budget_ -= std::min<std::uint64_t>(budget_, n);
  }

  // The gathered records of a plan with their checkpoints: each record is digested once in a
  // run, when its plan is first looked at; `sent` may change afterwards, the records not.
  std::span<const CheckpointedRecord> checkpointed(std::size_t i) {
    // Sized to `plans_` on first use; `plans_` does not change after `build_work_list`.
    if (checkpointed_.empty()) checkpointed_.resize(plans_.size());
    if (!checkpointed_[i]) checkpointed_[i] = checkpointed_records(plans_[i]);
    return *checkpointed_[i];
  }

  std::vector<ChangedRecord> sendable_of(std::size_t i, bool regular_allowed) {
    const StreamPlan& plan = plans_[i];
    // Plans built only from a leftover queue have no streams, so they have no records to survey.
    if (plan.streams.empty() || (!plan.discovery && !regular_allowed)) return {};
    return sendable_records(ledger_, delivery_key_, plan, regular_allowed, checkpointed(i));
  }

  // The changed records of a plan against `sent` as the run leaves it, computed once for the end
  // of the run.
  const std::vector<ChangedRecord>& changed_at_end(std::size_t i) {
    if (end_changed_.empty()) end_changed_.resize(plans_.size());
    if (!end_changed_[i]) {
      // Null when the key has no `sent` entry, so every record counts as changed.
      const Checkpoints* sent = nullptr;
      auto found = ledger_.sent.find(plans_[i].key);
      if (found != ledger_.sent.end()) sent = &found->second;
      end_changed_[i] = changed_records(checkpointed(i), sent);
    }
    return *end_changed_[i];
  }

  const Checkpoints* rejected_of(const std::string& key) const {
    auto found = state_->rejected.find(key);
    return found != state_->rejected.end() ? &found->second : nullptr;
  }

  // Whether a record of the plan is rejected under its present fingerprint, taken with the
  // client facts of the stream it was first seen in, as it was sent.
  static bool rejected_now(const Checkpoints* rejected, const ChangedRecord& record,
                           const StreamPlan& plan) {
    // No rejection list means no record is rejected. The current application version means a
    // rejection stored under an older version no longer matches.
    if (rejected == nullptr) return false;
    auto stored = rejected->find(record.key);
    return stored != rejected->end() &&
           stored->second == sync_fingerprint(record.record, plan.streams[record.part]->client,
                                              account::SITE_APP_VERSION);
  }

  // Searches the queues of every account in the ledger, this one included.
  bool queued_anywhere(const std::string& key) const {
    for (const auto& [name, state] : ledger_.delivery) {
      if (state.pending.contains(key)) return true;
    }
    return false;
  }

  // The known list of a build-and-locale key, none when the ledger has none.
  const std::unordered_set<std::string_view>* known_list(const std::string& key) {
    // Both a found list and a missing one are cached, so each key is looked up in the ledger once.
    // The views point at the key strings held in `ledger_.known`.
    auto [entry, added] = known_sets_.try_emplace(key);
    if (added) {
      if (auto list = ledger_.known.find(key); list != ledger_.known.end()) {
        entry->second.emplace(list->second.keys.begin(), list->second.keys.end());
      }
    }
    return entry->second ? &*entry->second : nullptr;
  }

  // A plan is unsettled when its key is queued anywhere, or when any record still changed at the
  // end is rejected now. It is also unsettled when it has a changed regular record while the site
  // is not Enough, or a changed discovery absent from the known list of its body's build and
  // locale.
  bool plan_unsettled(std::size_t i) {
    const StreamPlan& plan = plans_[i];
    if (queued_anywhere(plan.key)) return true;
    const Checkpoints* rejected = rejected_of(plan.key);
    // The known list of each body's build and locale, looked up once per body.
    std::vector<const std::unordered_set<std::string_view>*> known(plan.streams.size());
    std::vector<bool> looked(plan.streams.size(), false);
    for (const ChangedRecord& record : changed_at_end(i)) {
      if (rejected_now(rejected, record, plan)) return true;
      if (!plan.discovery) {
        if (site_ != SiteState::Enough) return true;
        continue;
      }
      const std::size_t body = plan.body(record.part);
      if (!looked[body]) {
        known[body] = known_list(build_locale_key(plan.streams[body]->client));
        looked[body] = true;
      }
      if (known[body] == nullptr || !known[body]->contains(record.key)) return true;
    }
    return false;
  }

  // A stream's sequence number is stored under "<install>:<id>" only when no counted plan with
  // that id is unsettled; `dirty_` is set only when the value is new or different.
  void store_synced_numbers() {
    std::unordered_set<std::string_view> unsettled;
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      const StreamPlan& plan = plans_[i];
      const bool counted =
          std::any_of(plan.streams.begin(), plan.streams.end(), [](const SightingStream* stream) {
            // Only plans that hold a quorvane stream carrying a sequence number are checked for
            // settlement.
            return stream->source == SOURCE_QUORVANE && stream->seq.has_value();
          });
      if (!counted) continue;
      // The streams of one key share their id.
      const std::string& id = plan.streams.front()->id;
      if (unsettled.contains(id)) continue;
      if (plan_unsettled(i)) unsettled.insert(id);
    }
    for (const SightingStream& stream : streams_) {
      // Numbers are stored only for regular quorvane streams, even though discovery plans with the
      // same id are checked above.
      if (stream.source != SOURCE_QUORVANE || stream.discovery || !stream.seq) continue;
      if (unsettled.contains(stream.id)) continue;
      auto [entry, added] = ledger_.synced.try_emplace(install_ + ":" + stream.id, *stream.seq);
      if (added || entry->second != *stream.seq) {
        entry->second = *stream.seq;
        dirty_ = true;
      }
    }
  }

  // Only plans with gathered streams and a non-empty rejection list are checked.
  bool some_record_stays_rejected() {
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      const StreamPlan& plan = plans_[i];
      const Checkpoints* rejected = rejected_of(plan.key);
      if (plan.streams.empty() || rejected == nullptr || rejected->empty()) continue;
      for (const ChangedRecord& record : changed_at_end(i)) {
        if (rejected_now(rejected, record, plan)) return true;
      }
    }
    return false;
  }

  std::string status_word(DeliveryOutcome outcome) const {
    switch (outcome) {
      case DeliveryOutcome::Off:
      case DeliveryOutcome::Paused:
        return "paused";
      case DeliveryOutcome::Normal:
        // With nothing queued the word is "ready" after an accepted batch, otherwise "idle". With
        // batches still queued, a previous "retry" is kept, otherwise "pending".
        if (state_->pending.empty()) return state_->last_accepted ? "ready" : "idle";
        return state_->status == "retry" ? "retry" : "pending";
      case DeliveryOutcome::SignedOut:
        return "signedOut";
      case DeliveryOutcome::Retry:
        return "retry";
      case DeliveryOutcome::UpdateRequired:
        return "update";
      case DeliveryOutcome::Rejected:
        return "rejected";
      case DeliveryOutcome::BudgetSpent:
        return "pending";
      case DeliveryOutcome::Discoveries:
        return "discoveries";
    }
    // Reached only by a value outside the listed enumerators.
    return "retry";
  }

  // Sequence numbers are stored only for outcomes that end the run without an error. A Normal
  // outcome becomes Rejected while some record stays rejected, otherwise Discoveries under Enough.
  // Off, SignedOut and UpdateRequired drop the "on" window, and Off restarts the off window and
  // clears "enough".
  DeliveryOutcome finish(DeliveryOutcome outcome) {
    using enum DeliveryOutcome;
    if (outcome == Normal || outcome == Paused || outcome == BudgetSpent) store_synced_numbers();
    if (outcome == Normal) {
      if (some_record_stays_rejected()) {
        outcome = Rejected;
      } else if (site_ == SiteState::Enough) {
        outcome = Discoveries;
      }
    }
    if (outcome == Off || outcome == SignedOut || outcome == UpdateRequired) {
      if (state_->on_until != 0) {
        state_->on_until = 0;
        dirty_ = true;
      }
    }
    if (outcome == Off) {
      if (state_->off_until != now_ + OFF_WINDOW_SECS || state_->enough_until != 0) dirty_ = true;
      state_->off_until = now_ + OFF_WINDOW_SECS;
      state_->enough_until = 0;
    }
    std::string word = status_word(outcome);
    if (word != state_->status) {
      state_->status = std::move(word);
      dirty_ = true;
    }
    // Unlike `save`, a failure here writes no diagnostic line; it turns the outcome into Retry.
    if (dirty_ && !save_sightings_ledger(in_.archive, ledger_, text_cache_)) return Retry;
    // The collector sync is written again after the final save, except when the site said off.
    if (in_.game && site_ != SiteState::Off) {
      write_collector_sync(*in_.game, ledger_, in_.imports, now_);
    }
    return outcome;
  }

  runtime::Runtime& runtime_;
  DeliveryInputs in_;
  const std::uint64_t now_;
  std::string install_;
  std::string delivery_key_;
  SightingsLedger ledger_;
  // Kept across the run's saves; `sent` changes before the first save (key migration) need no
  // telling, since nothing is kept yet.
  LedgerTextCache text_cache_;
  // Points into `ledger_.delivery`; it is set once in `run`, after every migration that could
  // change that map.
  Delivery* state_ = nullptr;
  std::vector<SightingStream> streams_;
  std::vector<StreamPlan> plans_;
  // Indexes into `plans_`, in serving order.
  std::deque<std::size_t> work_;
  std::vector<std::optional<std::vector<CheckpointedRecord>>> checkpointed_;
  std::vector<std::optional<std::vector<ChangedRecord>>> end_changed_;
  std::unordered_map<std::string, std::optional<std::unordered_set<std::string_view>>> known_sets_;
  SiteState site_ = SiteState::On;
  bool dirty_ = false;
  bool wanted_due_ = false;
  bool regular_allowed_ = false;
  // Records left for this run; `settle` reduces it and `cut_batch` is limited by it.
  std::uint64_t budget_ = RUN_RECORD_BUDGET;
  // Set when the upload loop begins; `current_time` measures from it.
  std::chrono::steady_clock::time_point loop_start_{};
};

}  // namespace

runtime::Task<DeliveryOutcome> deliver_sightings(runtime::Runtime& runtime, DeliveryInputs in) {
  // The run is kept on the heap, so it stays alive in this coroutine's frame for the whole awaited
  // run.
  auto run = std::make_unique<DeliveryRun>(runtime, std::move(in));
  co_return co_await run->run();
}

}  // namespace quorvane::sightings
