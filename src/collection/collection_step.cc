/*
 * Runs one trophy upload step for a signed-in account over the collection sources.
 * upload_trophy_collection reads the clock once and hands it to a CollectionStep, whose run loads
 * the saved state, selects sources with collection_digest, honours this account's back-off, then
 * sends each selected source in order. Each accepted or refused upload is saved at once; a failure
 * raises the back-off, saves it and ends the step, and a changed user ends it without saving.
 */
#include "collection/collection_step.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "collection/collection_backoff.h"
#include "collection/collection_document.h"
#include "collection/collection_sent.h"
#include "collection/collection_upload.h"

namespace quorvane::collection {
namespace {

namespace fs = std::filesystem;
using sightings::DeliveryOutcome;
using Kind = UploadResult::Kind;

// What became of one selected source.
enum class Next { GoOn, Stop };

// The step's state between uploads; g++ 12 keeps coroutine frames small when the work is split
// into members that await one upload each.
class CollectionStep {
 public:
  // Archive, session and options are held by reference, so the caller's objects must outlive the
  // step.
  CollectionStep(runtime::Runtime& runtime, const fs::path& archive,
                 const account::ApiSession& session, std::function<bool()> still_same_user,
                 const sightings::SiteCallOptions& options, std::uint64_t now)
      : runtime_(runtime),
        archive_(archive),
        session_(session),
        still_same_user_(std::move(still_same_user)),
        options_(options),
        now_(now) {}

  runtime::Task<CollectionResult> run(std::span<const sightings::CollectionSource> sources) {
    state_ = read_collection_sent(archive_);
    const std::vector<SelectedSource> selected =
        collection_digest(sources, state_, session_.account_key, now_);
    // With nothing to send, the back-off is neither checked nor saved, so a pending wait does not
    // show as Paused.
    if (selected.empty()) co_return CollectionResult{DeliveryOutcome::Normal, std::nullopt};

    // Clearing another owner's counters happens only in memory; the file changes only when a later
    // record or back-off saves.
    if (state_.wait_owner != session_.account_key) {
      // Another account's back-off says nothing about this one.
      state_.failures = 0;
      state_.retry_at = 0;
    } else if (now_ < state_.retry_at) {
      co_return CollectionResult{DeliveryOutcome::Paused, state_.retry_at};
    }

    for (const SelectedSource& entry : selected) {
      const Next next = co_await send(entry);
      if (next == Next::Stop) co_return result_;
    }
    co_return CollectionResult{DeliveryOutcome::Normal, std::nullopt};
  }

 private:
  runtime::Task<Next> send(const SelectedSource& entry) {
    if (!same_user()) co_return stop(DeliveryOutcome::Off);
    UploadResult result = co_await upload(entry, entry.probe);
    // A probe answered SendFull is followed at once by a full upload; a SendFull answer to that
    // upload falls through to the switch and backs off as Retry.
    if (result.kind == Kind::SendFull && entry.probe) {
      if (!same_user()) co_return stop(DeliveryOutcome::Off);
      result = co_await upload(entry, false);
    }
    switch (result.kind) {
      case Kind::Accepted:
      case Kind::Refused:
        // Refused also records the digest, so an unchanged refused document is only probed again
        // after a day; counted holds only for an accepted upload the site counted.
        record(entry, result.kind == Kind::Accepted && result.counted);
        co_return Next::GoOn;
      case Kind::SendFull:  // only a probe may ask for the whole document
        co_return back_off(DeliveryOutcome::Retry);
      case Kind::Failed:
        // SignedOut stops without raising the back-off, so failures and retry_at stay as saved.
        if (result.reason == DeliveryOutcome::SignedOut) co_return stop(result.reason);
        co_return back_off(result.reason);
    }
    // Reached only if kind holds a value outside the enum.
    co_return back_off(DeliveryOutcome::Retry);
  }

  // An empty still_same_user callback counts as a changed user and stops the step.
  bool same_user() const { return still_same_user_ && still_same_user_(); }

  runtime::Task<UploadResult> upload(const SelectedSource& entry, bool probe) {
    return upload_collection(runtime_, session_, *entry.source, entry.digest, probe, options_);
  }

  void record(const SelectedSource& entry, bool counted) {
    state_.sent.insert_or_assign(entry.key, CollectionSent{entry.digest, now_, counted});
    state_.failures = 0;
    state_.retry_at = 0;
    (void)save_collection_state(archive_, state_);
  }

  Next back_off(DeliveryOutcome reason) {
    // The count stays at the 32-bit maximum instead of wrapping to zero.
    if (state_.failures < std::numeric_limits<std::uint32_t>::max()) ++state_.failures;
    // Example: a third failure in a row at time T sets retry_at to T + 2,400.
    state_.retry_at = now_ + collection_backoff_secs(state_.failures);
    state_.wait_owner = session_.account_key;
    (void)save_collection_state(archive_, state_);
    // Only Paused and Retry put the retry time in the result; other reasons still store it in the
    // file.
    const bool retried = reason == DeliveryOutcome::Paused || reason == DeliveryOutcome::Retry;
    result_ = CollectionResult{reason, retried ? std::optional(state_.retry_at) : std::nullopt};
    return Next::Stop;
  }

  Next stop(DeliveryOutcome code) {
    result_ = CollectionResult{code, std::nullopt};
    return Next::Stop;
  }

  runtime::Runtime& runtime_;
  const fs::path& archive_;
  const account::ApiSession& session_;
  std::function<bool()> still_same_user_;
  const sightings::SiteCallOptions& options_;
  const std::uint64_t now_;
  CollectionState state_;
  CollectionResult result_;
};

}  // namespace

runtime::Task<CollectionResult> upload_trophy_collection(
    runtime::Runtime& runtime, std::span<const sightings::CollectionSource> sources,
    const std::filesystem::path& archive, const account::ApiSession& session,
    std::function<bool()> still_same_user, const sightings::SiteCallOptions& options) {
  CollectionStep step(runtime, archive, session, std::move(still_same_user), options,
                      runtime.clock().now_unix_secs());
  co_return co_await step.run(sources);
}

}  // namespace quorvane::collection
