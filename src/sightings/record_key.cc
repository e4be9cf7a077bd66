/*
 * Builds the identity key of a sighting record from the key fields its kind lists. record_key
 * looks up the kind from the record's "k" text, then walks those fields in order. Each field adds
 * "|" and then one of two things. For "cx", "cy", "cx2" and "cy2" it adds a coordinate cell of "x"
 * or "y", computed by coordinate_cell through saturating_floor. For any other field it adds the
 * field's own rendering from append_field. A failed lookup or a coordinate without a cell drops
 * the whole key.
 */
#include "sightings/record_key.h"

#include <cmath>
#include <limits>

#include "base/json.h"
#include "sightings/kinds.h"
#include "sightings/lua_values.h"

namespace quorvane::sightings {

namespace {

using base::Value;

// The length limit handed to push_limited_text; the tests cut 250 characters down to 200.
constexpr std::size_t KEY_TEXT_CHARS = 200;

// The comparison is done on doubles because casting a double beyond the int64 range to int64 is
// undefined behaviour. So values at or past either end return that end instead.
std::int64_t saturating_floor(double d) {
  const double floored = std::floor(d);
  if (floored >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (floored <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(floored);
}

// An absent or null field appends nothing, so the key shows an empty slot between separators. A
// non-text field appends its JSON. A text field is cut to the limit and has each "|" rewritten to
// "/", so "a|b" becomes "a/b" and cannot add a slot.
void append_field(std::string& out, const Value* field) {
  if (field == nullptr || field->is_null()) return;
  if (!field->is_string()) {
    base::append_json(out, *field);
    return;
  }
  // Only the bytes just appended are rewritten; the separators already in the key stay as they
  // are.
  const std::size_t start = out.size();
  push_limited_text(out, field->as_string(), KEY_TEXT_CHARS);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '|') out[i] = '/';
  }
}

}  // namespace

std::optional<std::string> coordinate_cell(const Value& value, std::int64_t cells) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.as_number();
  if (!(d >= 0.0 && d <= 1.0)) return std::nullopt;  // NaN fails too
  // Worked values: 0.4567 × 100 = 45.67 gives 45, and 0.123 × 50 = 6.15 gives 6. The value 1.0 ×
  // 100 = 100 is capped to 99, so 1.0 still falls in the last cell.
  const std::int64_t cell = std::min(saturating_floor(d * static_cast<double>(cells)), cells - 1);
  return std::to_string(cell);
}

std::optional<std::string> record_key(const SightingRecord& record) {
  const base::String* kind_text = record.get_string("k");
  if (kind_text == nullptr) return std::nullopt;
  const SightingKind* kind = sighting_kind_fields(*kind_text);
  // Kind names must match exactly; the tests show "Npc" gives none.
  if (kind == nullptr) return std::nullopt;
  std::string key(*kind_text);
  for (std::string_view field : kind->key_fields) {
    key += '|';
    std::int64_t cells = 0;
    std::string_view source;
    // These four are not record members: each maps to "x" or "y" with 100 cells (cx/cy) or 50
    // cells (cx2/cy2).
    if (field == "cx" || field == "cy") {
      cells = 100;
      source = field == "cx" ? "x" : "y";
    } else if (field == "cx2" || field == "cy2") {
      cells = 50;
      source = field == "cx2" ? "x" : "y";
    }
    // cells is still 0 only for ordinary fields, which are copied from the record itself.
    if (cells == 0) {
      append_field(key, record.get(field));
      continue;
    }
    const Value* coordinate = record.get(source);
    auto cell = coordinate != nullptr ? coordinate_cell(*coordinate, cells) : std::nullopt;
    // A missing, non-number or out-of-range coordinate gives no key at all rather than an empty
    // slot.
    if (!cell) return std::nullopt;
    key += *cell;
  }
  return key;
}

}  // namespace quorvane::sightings
