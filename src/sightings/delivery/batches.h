#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sightings/changed_records.h"
#include "sightings/ledger.h"
#include "sightings/stream.h"

// What a delivery run offers the site of one stream, and the batches it is cut into. A batch's
// "facts" and its checkpoints are parallel lists: the site's receipt names records by position.
// Everything here is pure except for the fresh random batch ids.
namespace quorvane::sightings {

inline constexpr std::size_t REGULAR_BATCH_RECORDS = 2000;
inline constexpr std::size_t DISCOVERY_BATCH_RECORDS = 256;
// The compact text of a body, and its gzip, above which the batch is split without asking.
inline constexpr std::size_t MAX_BATCH_TEXT_BYTES = 4'194'304;
inline constexpr std::size_t MAX_BATCH_GZIP_BYTES = 524'288;
// A queued batch the site has not answered within 21 days counts as delivered.
inline constexpr std::uint64_t BATCH_EXPIRY_SECS = 1'814'400;

// One entry of a run's work list: the gathered streams of one stream key. Streams that share a
// key (the "older" entries of one installation with one client) share their checkpoints and
// their queue, so they are offered as one stream: their records are told apart by record key
// across all of them, in gathered order, and go out in the same batches. The sendable records are
// computed at most once per run; the batches are cut from the front of that one list.
struct StreamPlan {
  std::string key;
  std::optional<std::vector<ChangedRecord>> sendable;
  std::size_t taken = 0;  // records of `sendable` already cut into batches
  // In gathered order; a record's `part` indexes them. None for a queue whose stream was not
  // gathered.
  std::vector<const SightingStream*> streams;
  bool discovery = false;
  // For each of `streams`, the first of them with the same client facts and characters: the
  // body a record is sent with. A batch carries one body.
  std::vector<std::size_t> body_of;

  std::size_t records_left() const { return sendable ? sendable->size() - taken : 0; }
  std::size_t body(std::size_t part) const { return part < body_of.size() ? body_of[part] : part; }
};

// The plan of `streams` (all under `key`, of one discovery flag), their bodies told apart.
StreamPlan stream_plan(std::string key, std::vector<const SightingStream*> streams, bool discovery);

// Every keyed record of the plan's streams with its checkpoint (`checkpointed_records` over
// them, in order). Points into the streams.
std::vector<CheckpointedRecord> checkpointed_records(const StreamPlan& plan);

// The changed records of the plan's streams that may be offered now: not known to the site (a
// discovery stream), not waiting in another account's queue for the same stream, not rejected
// under their present fingerprint (with the client facts of the stream each was first seen in),
// and nothing of a regular stream unless `regular_allowed`. A discovery stream's records that
// were never accepted come first. `delivery_key` names this run's delivery state; the states of
// every other key count as other accounts.
std::vector<ChangedRecord> sendable_records(const SightingsLedger& ledger,
                                            std::string_view delivery_key, const StreamPlan& plan,
                                            bool regular_allowed);
// The same from the plan's records checkpointed beforehand (`checkpointed_records` of the plan),
// so that a run digests each record once.
std::vector<ChangedRecord> sendable_records(const SightingsLedger& ledger,
                                            std::string_view delivery_key, const StreamPlan& plan,
                                            bool regular_allowed,
                                            std::span<const CheckpointedRecord> checkpointed);

// 32 lower-case hexadecimal digits from the cryptographic random source.
std::string new_batch_id();

std::size_t batch_record_limit(bool discovery);

// The body, checkpoints and creation time of a batch of `records` from `stream`.
Batch build_batch(const SightingStream& stream, std::span<const ChangedRecord> records,
                  std::uint64_t now);

// Takes the next batch of the plan's sendable records: at most the stream's batch size and at
// most `budget` records, and only records of the first one's body, so that every record goes
// with the client facts of its own stream. Requires computed records with some left and a budget
// above 0.
Batch cut_batch(StreamPlan& plan, std::uint64_t budget, std::uint64_t now);

// Whether a queued batch is whole enough to be split: a body whose "facts" list covers every
// checkpoint and whose "characters" is a list. A batch from a damaged ledger is not.
bool splittable(const Batch& batch);

// The two halves (positions below n / 2, then the rest) of a splittable batch of 2 or more
// records, each with a fresh "batchId", only the characters its own records were seen by, and
// `now` as its creation time.
std::pair<Batch, Batch> split_batch(const Batch& batch, std::uint64_t now);

// Whether a queued batch made at `created` is 21 days old or more at `now`.
bool batch_expired(const Batch& batch, std::uint64_t now);

}  // namespace quorvane::sightings
