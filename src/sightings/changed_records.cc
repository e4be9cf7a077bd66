/*
 * Finds the keyed records of one or more streams, merges records that share a key, digests each
 * resulting record once and compares the digests with stored checkpoints. `checkpointed_records`
 * fills slots in first-seen key order through a hash index from key to slot, and the one-span
 * overload treats its span as a single part. One `changed_records` overload filters checkpointed
 * entries and copies each answered record. The other checkpoints the records itself and moves the
 * answers out of its own temporary entries.
 */
#include "sightings/changed_records.h"

#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "sightings/digest.h"
#include "sightings/record_key.h"

namespace quorvane::sightings {

namespace {

using base::Value;

// Members of records that share a key, merged. A tree keeps each merge at one lookup per member
// however many records share the key and however many members they bring.
using MergedMembers = std::map<std::string, Value, std::less<>>;

// One key's record: the first record as gathered, or the merge of all that share its key.
struct Slot {
  std::string key;
  // Points into the caller's records, so it is valid only while they live.
  const Value* first = nullptr;
  // Index of the part in which the key first appears.
  std::size_t part = 0;
  // Stays empty until a second record with the same key arrives.
  std::optional<MergedMembers> merged;
};

// `insert_or_assign` lets a later member replace an earlier one of the same name. The map keeps
// names sorted, so a merged record comes out in key order.
void merge_members(MergedMembers& into, const Value& record) {
  for (const auto& [name, member] : record.as_map())
    into.insert_or_assign(std::string(name), member);
}

Value merged_record(MergedMembers&& members) {
  base::Map map;
  map.reserve(members.size());
  // Walks the map in sorted order, so the appended members are already in key order, and the
  // reserve sizes the map exactly.
  for (auto& [name, member] : members) map.append(name, std::move(member));
  return Value(std::move(map));
}

}  // namespace

std::vector<CheckpointedRecord> checkpointed_records(std::span<const SightingRecord> records) {
  // Wrapped as a single part, so both overloads share one path and every `part` is 0.
  const std::span<const SightingRecord> one[] = {records};
  return checkpointed_records(one);
}

std::vector<CheckpointedRecord> checkpointed_records(
    std::span<const std::span<const SightingRecord>> parts) {
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<Slot> slots;
  // Reserved up front so the keys never move while the index points into them.
  slots.reserve(total);
  // The views point into `slots[i].key`. Only the reserve above keeps them valid, since a
  // reallocation would move those strings.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(total);
  for (std::size_t part = 0; part < parts.size(); ++part) {
    for (const Value& record : parts[part]) {
      auto key = record_key(record);
      // Records without a key, such as {"k":"nothing"} in the tests, are dropped.
      if (!key) continue;
      if (auto found = index.find(*key); found != index.end()) {
        Slot& slot = slots[found->second];
        // The first record is copied into the merge only once a second record shares its key, so a
        // key seen once is never copied.
        if (!slot.merged) merge_members(slot.merged.emplace(), *slot.first);
        merge_members(*slot.merged, record);
        continue;
      }
      slots.push_back(Slot{std::move(*key), &record, part, std::nullopt});
      // Indexes the slot's own string, not the local `key` that was just moved from.
      index.emplace(slots.back().key, slots.size() - 1);
    }
  }
  index.clear();

  std::vector<CheckpointedRecord> out;
  out.reserve(slots.size());
  for (Slot& slot : slots) {
    CheckpointedRecord& entry = out.emplace_back();
    entry.key = std::move(slot.key);
    entry.first = slot.first;
    entry.part = slot.part;
    if (slot.merged) entry.merged = merged_record(std::move(*slot.merged));
    // Digests the merged record when there is one, otherwise the first record as gathered.
    entry.checkpoint = Value(record_digest(entry.record()));
  }
  return out;
}

namespace {

bool stored_alike(const Checkpoints* checkpoints, const CheckpointedRecord& entry) {
  // With no stored checkpoints, every record counts as changed. A match needs an equal Value, so a
  // digest stored as a number or as another text does not match.
  if (checkpoints == nullptr) return false;
  auto stored = checkpoints->find(entry.key);
  return stored != checkpoints->end() && stored->second == entry.checkpoint;
}

}  // namespace

std::vector<ChangedRecord> changed_records(std::span<const CheckpointedRecord> records,
                                           const Checkpoints* checkpoints) {
  std::vector<ChangedRecord> changed;
  for (const CheckpointedRecord& entry : records) {
    if (stored_alike(checkpoints, entry)) continue;
    // `record()` is copied here, so the checkpointed entries stay usable for later calls.
    changed.push_back(ChangedRecord{entry.key, entry.record(), entry.checkpoint, entry.part});
  }
  return changed;
}

std::vector<ChangedRecord> changed_records(std::span<const SightingRecord> records,
                                           const Checkpoints* checkpoints) {
  // The entries are local, so the key, the merged record and the checkpoint are moved out rather
  // than copied. An unmerged record is still copied from the caller's records.
  std::vector<CheckpointedRecord> all = checkpointed_records(records);
  std::vector<ChangedRecord> changed;
  for (CheckpointedRecord& entry : all) {
    if (stored_alike(checkpoints, entry)) continue;
    changed.push_back(ChangedRecord{std::move(entry.key),
                                    entry.merged ? std::move(*entry.merged) : *entry.first,
                                    std::move(entry.checkpoint), entry.part});
  }
  return changed;
}

}  // namespace quorvane::sightings
