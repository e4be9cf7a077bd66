/*
 * Each reader takes a possibly null `Value` pointer and answers with an optional or an empty
 * result, never an error, so reads can be chained straight from `member` lookups. The readers
 * check the value's kind first and accept only the kinds their rule names. Whole numbers are
 * rounded and clamped into int64. Map values are ordered by key through `entries_in_key_order`.
 * The two `saturating_add` overloads keep sums of saved counts at the type's ends.
 */
#include "sheet/read_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace quorvane::sheet {

using base::Value;

// A null `v` passes through as null, so a missing outer member makes every deeper lookup null too;
// the two-key form relies on this.
const Value* member(const Value* v, std::string_view key) {
  return v == nullptr ? nullptr : v->get(key);
}

const Value* member(const Value* v, std::string_view outer, std::string_view inner) {
  return member(member(v, outer), inner);
}

std::optional<std::string> read_text(const Value* v) {
  // An empty string counts as absent here, while a string of only spaces is kept exactly as
  // written.
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return std::string(v->as_string());
}

std::optional<std::string> read_trimmed_text(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // The check for emptiness comes after trimming, so "  " is absent here although `read_text`
  // returns it.
  std::string trimmed = base::trim_unicode_whitespace(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::int64_t> read_integer(const Value* v) {
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return v->as_int();
}

std::optional<double> read_number(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number();
}

std::optional<std::int64_t> read_whole_number(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint()) return std::numeric_limits<std::int64_t>::max();
  // Any other kind falls out here, and so do infinities and NaN, which have no integer to round
  // to.
  if (!v->is_double() || !std::isfinite(v->as_double())) return std::nullopt;
  // std::round takes halves away from zero: 15.5 gives 16, -15.5 gives -16, and 2.4999 gives 2.
  const double rounded = std::round(v->as_double());
  // 2^63 is the first double above the range; -2^63 itself is representable.
  constexpr double TWO_POW_63 = 9223372036854775808.0;
  if (rounded >= TWO_POW_63) return std::numeric_limits<std::int64_t>::max();
  // The cast below is reached only for values in [-2^63, 2^63), so it never overflows.
  if (rounded < -TWO_POW_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// The returned pointers point into `map` and are valid only while it lives unchanged.
std::vector<const base::Map::Entry*> entries_in_key_order(const base::Map& map) {
  std::vector<const base::Map::Entry*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  // Sorting by key bytes is skipped when the map already reports itself sorted.
  if (!map.sorted()) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
  }
  return entries;
}

std::vector<const Value*> read_list(const Value* v) {
  std::vector<const Value*> out;
  if (v == nullptr) return out;
  if (v->is_list()) {
    out.reserve(v->as_list().size());
    for (const Value& e : v->as_list()) out.push_back(&e);
  } else if (v->is_map()) {
    for (const auto* entry : entries_in_key_order(v->as_map())) out.push_back(&entry->second);
  }
  return out;
}

bool is_listish(const Value* v) {
  return v != nullptr && (v->is_list() || v->is_map());
}

std::optional<bool> read_flag(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  // Integers and floats both count here; -0.0 compares equal to 0.0 and so reads as false.
  if (v->is_number()) return v->as_number() != 0.0;
  return std::nullopt;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Signed addition can only overflow when both operands share a sign, so the sign of `b` tells
  // which end was passed: MAX + 1 gives MAX and MIN + -1 gives MIN.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  // Unsigned addition can only overflow upward, so the maximum is the only end to stop at.
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

}  // namespace quorvane::sheet
