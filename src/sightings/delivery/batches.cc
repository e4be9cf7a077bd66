/*
 * Turns a stream key's gathered streams into delivery batches. stream_plan groups the streams and
 * gives each one the body its records travel with. sendable_records filters their changed records
 * against the ledger's known, sent, rejected and otherwise queued keys. cut_batch then takes runs
 * from the front of that list, one body at a time, and assemble writes each run into a body with
 * its parallel checkpoints; split_batch can later halve a queued batch, each half keeping only the
 * characters its own records name.
 */
#include "sightings/delivery/batches.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "account/site.h"
#include "base/crypto.h"
#include "base/json.h"
#include "sightings/digest.h"
#include "sightings/stream_key.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// A sorted list of distinct keys: built in one pass and a sort, then a binary search per lookup.
class KeySet {
 public:
  // Lookups are valid only after seal; the views point into strings that must outlive the set.
  void add(std::string_view key) { keys_.push_back(key); }
  void seal() {
    // Sorting is skipped when the keys were added in order; unique then drops the duplicates.
    if (!std::is_sorted(keys_.begin(), keys_.end())) std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  }
  bool contains(std::string_view key) const {
    return std::binary_search(keys_.begin(), keys_.end(), key);
  }
  bool empty() const { return keys_.empty(); }

 private:
  std::vector<std::string_view> keys_;
};

// Record keys waiting in the queues of this stream in every other delivery state.
KeySet pending_elsewhere(const SightingsLedger& ledger, std::string_view delivery_key,
                         std::string_view stream) {
  KeySet set;
  for (const auto& [key, state] : ledger.delivery) {
    // This run's own state is skipped, so only the queues of other delivery states can hold a
    // record back.
    if (key == delivery_key) continue;
    auto queue = state.pending.find(stream);
    if (queue == state.pending.end()) continue;
    for (const Batch& batch : queue->second) {
      for (const auto& [record_key, checkpoint] : batch.checkpoints) set.add(record_key);
    }
  }
  set.seal();
  return set;
}

// The "seen_by" texts of some records, sorted and distinct.
template <class Records>
KeySet seen_by_texts(const Records& records) {
  KeySet set;
  for (const Value& record : records) {
    if (const base::String* seen = record.get_string("seen_by")) set.add(*seen);
  }
  set.seal();
  return set;
}

// The characters whose "key" is among `seen`, in their order.
template <class Characters>
base::List characters_seen(const Characters& characters, const KeySet& seen) {
  base::List out;
  // No seen text means no character can match, so the scan is skipped.
  if (seen.empty()) return out;
  for (const Value& character : characters) {
    const base::String* key = character.get_string("key");
    if (key != nullptr && seen.contains(*key)) out.push_back(character);
  }
  return out;
}

// Adapts changed records to a range of their records.
struct RecordsOf {
  // Lets seen_by_texts read the records of changed entries in place; it offers only the iterator
  // steps a range-for needs.
  std::span<const ChangedRecord> changed;
  struct Iterator {
    const ChangedRecord* at;
    const Value& operator*() const { return at->record; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }
  };
  Iterator begin() const { return {changed.data()}; }
  Iterator end() const { return {changed.data() + changed.size()}; }
};

// With take set, the records, keys and checkpoints are moved out of `records`, leaving them
// moved-from; otherwise they are copied. Both callers here pass true.
Batch assemble(const SightingStream& stream, std::span<ChangedRecord> records, bool take,
               std::uint64_t now) {
  // The seen texts and the characters are gathered before the loop moves the records out, because
  // the set holds views into those records.
  const KeySet seen = seen_by_texts(RecordsOf{records});
  base::List characters = characters_seen(stream.characters, seen);
  Batch batch;
  batch.created = now;
  batch.checkpoints.reserve(records.size());
  base::List facts;
  facts.reserve(records.size());
  for (ChangedRecord& changed : records) {
    if (take) {
      facts.push_back(std::move(changed.record));
      batch.checkpoints.emplace_back(std::move(changed.key), std::move(changed.checkpoint));
    } else {
      facts.push_back(changed.record);
      batch.checkpoints.emplace_back(changed.key, changed.checkpoint);
    }
  }
  // Appended in key order, so the body is written in key order.
  base::Map body;
  // Members in name order: batchId, characters, client, the optional discovery, facts, install,
  // source, v.
  body.append("batchId", Value(new_batch_id()));
  body.append("characters", Value(std::move(characters)));
  body.append("client", stream.client);
  if (stream.discovery) body.append("discovery", Value(true));
  body.append("facts", Value(std::move(facts)));
  body.append("install", Value(stream.id));
  body.append("source", Value(stream.source));
  body.append("v", Value(1));
  batch.body = Value(std::move(body));
  return batch;
}

// Builds the batch of positions from `from` up to but not including `to` of a splittable batch's
// facts and checkpoints.
Batch half_of(const Batch& batch, std::size_t from, std::size_t to, std::uint64_t now) {
  const base::List& facts = *batch.body.get_list("facts");
  const std::span<const Value> slice(facts.data() + from, to - from);
  const KeySet seen = seen_by_texts(slice);
  Batch half;
  half.created = now;
  half.checkpoints.assign(batch.checkpoints.begin() + static_cast<std::ptrdiff_t>(from),
                          batch.checkpoints.begin() + static_cast<std::ptrdiff_t>(to));
  base::Map body;
  body.reserve(batch.body.as_map().size());
  // Walking the old members in order keeps the body's name order. The new batchId, the slice and
  // its filtered characters replace their old values, and every other member is copied.
  for (const auto& [name, member] : batch.body.as_map()) {
    if (name == "batchId") {
      body.append(name, Value(new_batch_id()));
    } else if (name == "facts") {
      body.append(name, Value(base::List(slice.begin(), slice.end())));
    } else if (name == "characters") {
      body.append(name, Value(characters_seen(member.as_list(), seen)));
    } else {
      body.append(name, member);
    }
  }
  half.body = Value(std::move(body));
  return half;
}

}  // namespace

// body_of[i] is the first stream with the same client text and equal characters: clients A, B, A
// with equal characters give body_of 0, 1, 0.
StreamPlan stream_plan(std::string key, std::vector<const SightingStream*> streams,
                       bool discovery) {
  StreamPlan plan;
  plan.key = std::move(key);
  plan.streams = std::move(streams);
  plan.discovery = discovery;
  plan.body_of.reserve(plan.streams.size());
  // Keyed by the client's text, an earlier stream with the same body is found without comparing
  // every pair; streams with one client and other characters come only from copies of one
  // add-on's data in several accounts, a handful.
  std::unordered_map<std::string, std::vector<std::size_t>> by_client;
  for (std::size_t i = 0; i < plan.streams.size(); ++i) {
    const SightingStream& stream = *plan.streams[i];
    std::vector<std::size_t>& bodies = by_client[base::to_json(stream.client)];
    auto same = std::find_if(bodies.begin(), bodies.end(), [&](std::size_t body) {
      return plan.streams[body]->characters == stream.characters;
    });
    // A stream with no earlier match becomes a body of its own.
    if (same == bodies.end()) same = bodies.insert(bodies.end(), i);
    plan.body_of.push_back(*same);
  }
  return plan;
}

std::vector<CheckpointedRecord> checkpointed_records(const StreamPlan& plan) {
  std::vector<std::span<const SightingRecord>> parts;
  parts.reserve(plan.streams.size());
  // One span per stream, in plan order, so that a record's part matches its stream's index.
  for (const SightingStream* stream : plan.streams) parts.emplace_back(stream->facts);
  return checkpointed_records(std::span<const std::span<const SightingRecord>>(parts));
}

std::vector<ChangedRecord> sendable_records(const SightingsLedger& ledger,
                                            std::string_view delivery_key, const StreamPlan& plan,
                                            bool regular_allowed) {
  // Returning early avoids checkpointing every record when nothing could be offered.
  if (plan.streams.empty()) return {};
  if (!plan.discovery && !regular_allowed) return {};
  return sendable_records(ledger, delivery_key, plan, regular_allowed, checkpointed_records(plan));
}

std::vector<ChangedRecord> sendable_records(const SightingsLedger& ledger,
                                            std::string_view delivery_key, const StreamPlan& plan,
                                            bool regular_allowed,
                                            std::span<const CheckpointedRecord> checkpointed) {
  if (plan.streams.empty()) return {};
  const bool discovery = plan.discovery;
  if (!discovery && !regular_allowed) return {};

  // The known list of each stream's build and locale. A discovery key names them, but for a
  // trophy stream's, so the streams of one key nearly always share one list.
  std::map<std::string, KeySet, std::less<>> known_lists;
  std::vector<const KeySet*> known_of(plan.streams.size(), nullptr);
  if (discovery) {
    for (std::size_t part = 0; part < plan.streams.size(); ++part) {
      // A stream sharing an earlier body reuses that body's known set; body < part holds exactly
      // for such a stream.
      if (const std::size_t body = plan.body(part); body < part) {
        known_of[part] = known_of[body];
        continue;
      }
      const std::string list = build_locale_key(plan.streams[part]->client);
      // Each distinct build and locale list is loaded from the ledger and sealed once.
      auto [entry, added] = known_lists.try_emplace(list);
      if (added) {
        if (auto found = ledger.known.find(list); found != ledger.known.end()) {
          for (const std::string& key : found->second.keys) entry->second.add(key);
        }
        entry->second.seal();
      }
      known_of[part] = &entry->second;
    }
  }
  // The fingerprints this delivery state rejected for the stream key; null when it has none.
  const Checkpoints* rejected = nullptr;
  if (auto state = ledger.delivery.find(delivery_key); state != ledger.delivery.end()) {
    auto found = state->second.rejected.find(plan.key);
    if (found != state->second.rejected.end()) rejected = &found->second;
  }
  const Checkpoints* sent = nullptr;
  if (auto found = ledger.sent.find(plan.key); found != ledger.sent.end()) sent = &found->second;
  const KeySet elsewhere = pending_elsewhere(ledger, delivery_key, plan.key);

  // Records are taken as changed against the checkpoints the site accepted, then dropped when
  // known to the site, queued elsewhere or rejected unchanged.
  std::vector<ChangedRecord> changed = changed_records(checkpointed, sent);
  std::erase_if(changed, [&](const ChangedRecord& record) {
    if (discovery && known_of[record.part]->contains(record.key)) return true;
    if (elsewhere.contains(record.key)) return true;
    if (rejected == nullptr) return false;
    // A rejected record is held back only while its fingerprint, under its own stream's client and
    // the site app version, still equals the stored one; any change offers it again.
    auto stored = rejected->find(record.key);
    return stored != rejected->end() &&
           stored->second == sync_fingerprint(record.record, plan.streams[record.part]->client,
                                              account::SITE_APP_VERSION);
  });
  // Stable, so the records never accepted move first and both groups keep their gathered order.
  if (discovery && sent != nullptr) {
    std::stable_partition(changed.begin(), changed.end(),
                          [&](const ChangedRecord& record) { return !sent->contains(record.key); });
  }
  return changed;
}

std::string new_batch_id() {
  // Sixteen random bytes give 32 hex digits.
  const std::string bytes = base::random_bytes(16);
  return base::hex_lower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::size_t batch_record_limit(bool discovery) {
  return discovery ? DISCOVERY_BATCH_RECORDS : REGULAR_BATCH_RECORDS;
}

Batch build_batch(const SightingStream& stream, std::span<const ChangedRecord> records,
                  std::uint64_t now) {
  // Copied because assemble moves out of the span it is given.
  std::vector<ChangedRecord> copy(records.begin(), records.end());
  return assemble(stream, copy, true, now);
}

Batch cut_batch(StreamPlan& plan, std::uint64_t budget, std::uint64_t now) {
  // Example: a discovery plan with 300 records left and a budget of 100 gives n = 100. If records
  // 1 to 40 share a body and the 41st does not, the run shrinks to 40 and taken grows by 40.
  std::size_t n = std::min(batch_record_limit(plan.discovery), plan.records_left());
  if (budget < n) n = static_cast<std::size_t>(budget);
  std::span<ChangedRecord> run(plan.sendable->data() + plan.taken, n);
  // The first record of the run fixes the body that every record of the batch must share.
  const std::size_t body = plan.body(run.front().part);
  const auto other = std::find_if(run.begin(), run.end(), [&](const ChangedRecord& record) {
    return plan.body(record.part) != body;
  });
  run = run.first(static_cast<std::size_t>(other - run.begin()));
  plan.taken += run.size();
  return assemble(*plan.streams[body], run, true, now);
}

bool splittable(const Batch& batch) {
  if (!batch.body.is_map()) return false;
  const base::List* facts = batch.body.get_list("facts");
  // Facts that cover every checkpoint keep half_of's slices, which are cut at checkpoint
  // positions, inside the list.
  return facts != nullptr && facts->size() >= batch.checkpoints.size() &&
         batch.body.get_list("characters") != nullptr;
}

std::pair<Batch, Batch> split_batch(const Batch& batch, std::uint64_t now) {
  const std::size_t n = batch.checkpoints.size();
  // Five records give halves of 2 and 3: positions 0 to 1, then 2 to 4.
  const std::size_t h = n / 2;
  return {half_of(batch, 0, h, now), half_of(batch, h, n, now)};
}

bool batch_expired(const Batch& batch, std::uint64_t now) {
  // A batch whose creation time is at or after now never expires, and the subtraction runs only
  // when it cannot wrap. A batch made at 1700000000 expires from 1701814400.
  return now > batch.created && now - batch.created >= BATCH_EXPIRY_SECS;
}

}  // namespace quorvane::sightings
