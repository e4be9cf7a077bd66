#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "sightings/stream.h"

// Discoveries are the records that describe the world's npcs, items and drops ("npc",
// "trophy_pending", "drop", "item"). Before delivery they are cut down to a fixed set of members
// and moved into a stream of their own with the discovery flag, which delivery keys and paces
// apart. Counters are never sent: "loot" and "boss_loot" records become "drop" discoveries,
// "kill_xp" and "encounter" records are left out. Every other record stays where it came, as it
// came. Pure.
namespace quorvane::sightings {

// One or two streams, in this order: the discovery stream (when there are discoveries and the
// given stream is not one already), then the given stream with the rest of its records (even
// when none are left). A stream that already has the discovery flag keeps only its discoveries.
std::vector<SightingStream> normalize_discoveries(SightingStream stream);

// True when the record's "k" is "npc", "trophy_pending", "drop" or "item".
bool is_kind_of_interest(const SightingRecord& record);

// (records of interest, other records), each in the given order.
std::pair<std::vector<SightingRecord>, std::vector<SightingRecord>> partition_discoveries(
    std::vector<SightingRecord> records);

// {"from": from, "id": id, "item": item, "k": "drop"}.
SightingRecord drop_record(std::string from, std::int64_t id, std::int64_t item);

// The member's name and a copy of its value; none when the record lacks it.
std::optional<std::pair<std::string, base::Value>> copy_field(const SightingRecord& record,
                                                              std::string_view name);

}  // namespace quorvane::sightings
