#pragma once

#include <cstddef>
#include <string_view>

#include "base/value.h"

// Shaping a character's saved data before it is shown to the assistant: private keys removed,
// game markup made readable, and the whole held to a byte budget by cutting lists.
namespace quorvane::sheet {

inline constexpr std::size_t SECTION_BUDGET = 24000;
inline constexpr std::size_t OVERVIEW_SECTION_BUDGET = 6000;
// Tried in this order until the cut value fits.
inline constexpr std::size_t LIST_CUT_LEVELS[] = {80, 40, 20, 10, 5};

inline constexpr std::string_view TOO_LARGE_TO_SHOW =
    "This section is too large to show in full; ask about something more specific.";

// A deep copy without the entries of any map whose key is private, and with every string value
// (not keys) passed through `clean_game_text`.
base::Value redact_value(const base::Value& value);

// A deep copy in which every list longer than `n` keeps its first `n` elements and ends with the
// string "... {} more not shown" holding the number of dropped elements.
base::Value truncate_arrays(const base::Value& value, std::size_t n);

// `value` when its compact JSON is at most `budget` bytes; else the first cut (`LIST_CUT_LEVELS`)
// that fits; else TOO_LARGE_TO_SHOW as a string.
base::Value fit_to_budget(base::Value value, std::size_t budget);

}  // namespace quorvane::sheet
