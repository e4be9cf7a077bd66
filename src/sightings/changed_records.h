#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/value.h"
#include "sightings/ledger.h"
#include "sightings/stream.h"

namespace quorvane::sightings {

// A record the site has not accepted in its present form, with the checkpoint to store once it
// does (its `record_digest`, a JSON text).
struct ChangedRecord {
  std::string key;
  SightingRecord record;  // as gathered, "seen_by" included
  base::Value checkpoint;
  // Of records gathered in several parts (the streams that share one stream key), the part the
  // key first appears in; 0 for one stream.
  std::size_t part = 0;
  friend bool operator==(const ChangedRecord&, const ChangedRecord&) = default;
};

// The records of a stream whose checkpoint differs from the stored one (or that have none), in
// the order their keys first appear. Records without a key are skipped; records sharing a key
// are merged into the first one, later members replacing earlier ones of the same name. Linear:
// one hash lookup per record, and each kept record is serialised and hashed once. Only the
// records that are answered are copied. Pure.
std::vector<ChangedRecord> changed_records(std::span<const SightingRecord> records,
                                           const Checkpoints* checkpoints);

// Every keyed record of a stream, merged as above, with its checkpoint: the digests made once, so
// that the changed records can be found again after the stored checkpoints change, without
// digesting anything twice. Points into the records it was made from, which must outlive it.
struct CheckpointedRecord {
  std::string key;
  const SightingRecord* first = nullptr;  // the first record with this key, as gathered
  std::optional<SightingRecord> merged;   // all records with this key, when there are several
  base::Value checkpoint;
  std::size_t part = 0;  // the part `first` belongs to

  const SightingRecord& record() const { return merged ? *merged : *first; }
};
std::vector<CheckpointedRecord> checkpointed_records(std::span<const SightingRecord> records);
// The same over records gathered in parts, taken in order as one list: a key seen in several
// parts is one record, at its first place, as within one part.
std::vector<CheckpointedRecord> checkpointed_records(
    std::span<const std::span<const SightingRecord>> parts);

// `changed_records` over records already checkpointed: those whose checkpoint differs from the
// stored one, in the same order. No digest is made.
std::vector<ChangedRecord> changed_records(std::span<const CheckpointedRecord> records,
                                           const Checkpoints* checkpoints);

}  // namespace quorvane::sightings
