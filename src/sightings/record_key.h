#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/value.h"
#include "sightings/stream.h"

namespace quorvane::sightings {

// The cell of a map coordinate: a number from 0 to 1 (both included) times `cells`, rounded
// down and capped at cells - 1, in decimal. None for anything else.
std::optional<std::string> coordinate_cell(const base::Value& value, std::int64_t cells);

// A record's identity in its stream: the kind, then each key field of the kind, joined by "|".
// "cx"/"cy" are the 100-cell coordinates of "x"/"y", "cx2"/"cy2" the 50-cell ones; a text field
// gives its first 200 code points with "|" turned into "/"; an absent or null field gives "";
// any other value its compact JSON. None when "k" names no kind or a coordinate has no cell.
std::optional<std::string> record_key(const SightingRecord& record);

}  // namespace quorvane::sightings
