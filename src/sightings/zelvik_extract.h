#pragma once

#include <string_view>

#include "base/value.h"
#include "sightings/stream.h"

// What the character add-on's database knows of the world, as one sighting stream of source
// "zelvik": gathering nodes, npcs and their services, quest spots and rewards, trainers, rare
// npcs, vendors, boss kills and loot, recipe sources, item suffixes, flight paths and times,
// auction scans, and the characters that saw them. Pure.
namespace quorvane::sightings {

// The stream of one account's database under `stream_id` (32 lower-case hexadecimal digits).
// Never fails: a database that is not a table gives a stream without facts or characters.
SightingStream extract_sightings(const base::Value& database, std::string_view stream_id);

}  // namespace quorvane::sightings
