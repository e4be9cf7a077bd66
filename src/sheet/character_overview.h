#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "wow/addon_db.h"

namespace quorvane::sheet {

inline constexpr std::string_view PRIVATE_SECTION = "That section is private.";

// The sections the overview carries, each cut to OVERVIEW_SECTION_BUDGET.
inline constexpr std::array<std::string_view, 11> OVERVIEW_SECTIONS{
    "identity",    "progress", "money",      "played",   "durability", "gear",
    "professions", "questLog", "reputation", "lockouts", "spec"};

// A few of a character's saved sections, redacted and size-bounded, with the names of the rest.
struct CharacterOverview {
  std::vector<std::string> more_sections;  // other sections, in byte order
  std::string name;
  base::Map overview;  // section name to its shaped value, in byte order
  std::uint64_t saved_minutes_ago = 0;
};

// Blocking: loads through the cache; "now" is the cache's clock. The only error is
// NO_SAVED_DATA.
std::expected<CharacterOverview, std::string> character_overview(wow::AddonDbCache& cache,
                                                                 std::string_view game_folder,
                                                                 std::string_view key);

// One top-level section of a character, redacted and cut to SECTION_BUDGET; a section the
// character lacks answers {"available": [its sections], "missing": section}. Errors:
// NO_SAVED_DATA, then PRIVATE_SECTION for a private key.
std::expected<base::Value, std::string> character_section(wow::AddonDbCache& cache,
                                                          std::string_view game_folder,
                                                          std::string_view key,
                                                          std::string_view section);

// {"moreSections","name","overview","savedMinutesAgo"}
base::Value character_overview_to_value(const CharacterOverview& overview);

}  // namespace quorvane::sheet
