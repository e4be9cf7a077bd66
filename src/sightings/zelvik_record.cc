/*
 * Builds each record as a map holding "k" and the added members, sorted by key when taken. Readers
 * turn loose database values into optional ids, integers, fractions and positions, giving nullopt
 * when a value does not fit.
 */
#include "sightings/zelvik_record.h"

#include <string>

#include "sightings/lua_values.h"

namespace quorvane::sightings::zelvik {

using base::Value;

// "k" goes in first, but `take` sorts the members, so the order of adds never shows.
RecordBuilder::RecordBuilder(std::string_view kind) {
  members_.append("k", Value(kind));
}

RecordBuilder& RecordBuilder::add(std::string_view key, Value value) {
  members_.append(std::string(key), std::move(value));
  return *this;
}

RecordBuilder& RecordBuilder::add(Position position) {
  add("x", Value(position.x));
  return add("y", Value(position.y));
}

SightingRecord RecordBuilder::take() {
  members_.sort_by_key();
  return Value(std::move(members_));
}

const Value& member(const Value& table, std::string_view key) {
  // A shared null returned for every miss, so the reference stays valid after the call.
  static const Value NONE;
  const Value* found = table.get(key);
  return found != nullptr ? *found : NONE;
}

std::optional<std::int64_t> key_id(std::string_view key) {
  const auto n = parse_decimal_i64(key);
  // Keeps 1 up to 2147483647, the largest 32-bit signed integer. "0" and "-3" fail, and so does
  // any parse failure.
  if (!n || *n < 1 || *n > 2147483647) return std::nullopt;
  return n;
}

std::optional<std::int64_t> integer_at_least(const Value& value, std::int64_t min) {
  if (!value.is_int() || value.as_int() < min) return std::nullopt;
  return value.as_int();
}

std::optional<double> fraction(const Value& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.as_number();
  // Written so that NaN fails too.
  if (!(n >= 0.0 && n <= 1.0)) return std::nullopt;
  return n;
}

// Both coordinates must pass, or there is no position at all.
std::optional<Position> position(const Value& x, const Value& y) {
  const auto fx = fraction(x);
  const auto fy = fraction(y);
  if (!fx || !fy) return std::nullopt;
  return Position{*fx, *fy};
}

std::optional<Position> position(const Value& table) {
  return position(member(table, "x"), member(table, "y"));
}

}  // namespace quorvane::sightings::zelvik
