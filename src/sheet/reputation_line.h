#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace quorvane::sheet {

// The game's standings, rank 1 to 8.
inline constexpr std::array<std::string_view, 8> STANDING_NAMES{
    "Hated", "Hostile", "Unfriendly", "Neutral", "Friendly", "Honored", "Revered", "Exalted"};

struct ReputationLine {
  std::string name;
  std::string standing;    // as saved when the add-on wrote a name, else the rank's name
  std::int64_t rank = 4;   // 1 to 8
  std::int64_t value = 0;  // progress into the standing, at least 0
  std::int64_t max = 0;    // the standing's width, at least 0
  bool operator==(const ReputationLine&) const = default;
};

// The lines of a character's `reputation` (a list of named entries or a map keyed by faction),
// highest rank first, then most progress, then by name. Neutral standings without progress and
// entries without a readable standing are left out.
std::vector<ReputationLine> read_reputation(const base::Value* reputation);

// {"name","standing","rank","value","max"}
base::Value reputation_line_to_value(const ReputationLine& line);

}  // namespace quorvane::sheet
