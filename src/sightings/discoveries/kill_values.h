#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value.h"

// The small tests the kill-counter walk applies to keys and values of other add-ons' data. Each
// looks at a bounded prefix of its input, so a hostile megabyte-long key costs no more than a
// short one.
namespace quorvane::sightings {

// A whole number (integer or float) from 1 to 10,000,000: a plausible count of kills.
std::optional<std::uint32_t> kill_count_of(const base::Value& value);

// An npc id from 1 to 2147483647, written as a decimal number (a leading "+" allowed, leading
// zeros too) or as a creature GUID ("Creature-0-…-…-…-448-…", also "Vehicle-"), whose sixth
// dash-separated field is such a number.
std::optional<std::uint32_t> parse_small_id(std::string_view text);

// Text that can name a creature: 2 to 80 code points, at least one letter (ASCII, or any
// alphabetic code point), and not a floating-point number such as "1e5" or "NaN".
bool is_name_text(std::string_view text);

// An optional sign, then digits with an optional point ("5." and ".5" both count, "." does not)
// and an optional exponent with digits; or inf, infinity or nan in any case. The same numbers
// that the Lua reader takes as decimal floats.
bool parses_as_float(std::string_view text);

// Whether one lower-case path element holds a word that marks kill tables ("kill", "mob", …) or
// one that marks look-alikes ("loot", "price", "quest", …). A word counts anywhere inside it.
bool has_kill_word(std::string_view element);
bool has_noise_word(std::string_view element);

}  // namespace quorvane::sightings
