#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/value.h"
#include "sightings/stream.h"

// Pieces every section of the character add-on extraction shares: building a record and reading
// the members the sections look at. Internal to the collector.
namespace quorvane::sightings::zelvik {

// A position on a map as fractions of its width and height.
struct Position {
  double x = 0;
  double y = 0;
};

// A sighting record under construction. Members may come in any order; `take` puts them in key
// byte order once. An optional member that is empty is left out, as records leave out nulls.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string_view kind);

  RecordBuilder& add(std::string_view key, base::Value value);
  template <class T>
  RecordBuilder& add(std::string_view key, std::optional<T> value) {
    if (value) add(key, base::Value(std::move(*value)));
    return *this;
  }
  // "x" and "y", always floats: an integer 1 in the database is written as 1.0.
  RecordBuilder& add(Position position);

  // The record, its members in key byte order. Call once.
  SightingRecord take();

 private:
  base::Map members_;
};

// The member `key` of a table, or null when `table` is no map or has no such member.
const base::Value& member(const base::Value& table, std::string_view key);

// The id a table key names, by the rule of `positive_id`.
std::optional<std::int64_t> key_id(std::string_view key);

// An integer of at least `min`; floats never count, not even 5.0.
std::optional<std::int64_t> integer_at_least(const base::Value& value, std::int64_t min);

// A number (integer or float) from 0 to 1 inclusive.
std::optional<double> fraction(const base::Value& value);

// The position held by `x` and `y`, when both are fractions.
std::optional<Position> position(const base::Value& x, const base::Value& y);
// The position held by a table's "x" and "y".
std::optional<Position> position(const base::Value& table);

}  // namespace quorvane::sightings::zelvik
