/*
 * Prepares saved values for display within a byte budget. `redact_value` copies a value, cleaning
 * every string and leaving out private map members. `truncate_arrays` copies a value with long
 * lists cut. `fit_to_budget` checks the compact JSON size and tries successively smaller list cuts
 * until one fits.
 */
#include "sheet/value_budget.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/json_size.h"
#include "sheet/character_summary.h"
#include "sheet/game_text.h"

namespace quorvane::sheet {

using base::Value;

// Saved data comes from the Lua reader, which refuses nesting much past the game's own limit of
// about 200 levels, so recursion here stays shallow.
Value redact_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::String:
      // Only string values are cleaned; map keys are copied as they are.
      return Value(clean_game_text(value.as_string()));
    case Value::Kind::List: {
      base::List list;
      list.reserve(value.as_list().size());
      for (const Value& element : value.as_list()) list.push_back(redact_value(element));
      return Value(std::move(list));
    }
    case Value::Kind::Map: {
      base::Map map;
      map.reserve(value.as_map().size());
      for (const auto& [key, member] : value.as_map()) {
        // A private member is dropped together with everything nested under it.
        if (!is_private_key(key)) map.append(key, redact_value(member));
      }
      return Value(std::move(map));
    }
    default:
      // Numbers, booleans and nil are copied unchanged.
      return value;
  }
}

Value truncate_arrays(const Value& value, std::size_t n) {
  switch (value.kind()) {
    case Value::Kind::List: {
      const base::List& source = value.as_list();
      const std::size_t kept = std::min(source.size(), n);
      base::List list;
      list.reserve(kept + 1);
      for (std::size_t i = 0; i < kept; ++i) list.push_back(truncate_arrays(source[i], n));
      // With n = 5 and 12 elements, the list keeps 5 elements and gains the string "... 7 more not
      // shown", which is why the reserve makes room for kept + 1.
      if (source.size() > n) {
        list.emplace_back("... " + std::to_string(source.size() - n) + " more not shown");
      }
      return Value(std::move(list));
    }
    case Value::Kind::Map: {
      base::Map map;
      map.reserve(value.as_map().size());
      // Map members are never dropped; only the lists inside them are cut.
      for (const auto& [key, member] : value.as_map()) map.append(key, truncate_arrays(member, n));
      return Value(std::move(map));
    }
    default:
      return value;
  }
}

Value fit_to_budget(Value value, std::size_t budget) {
  if (base::json_size_within(value, budget)) return value;
  for (std::size_t level : LIST_CUT_LEVELS) {
    // Each cut starts from the whole value, not from the previous cut.
    Value cut = truncate_arrays(value, level);
    if (base::json_size_within(cut, budget)) return cut;
  }
  // When even 5 elements per list is too large, the whole section is replaced by a fixed message.
  return Value(TOO_LARGE_TO_SHOW);
}

}  // namespace quorvane::sheet
