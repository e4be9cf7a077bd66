#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

// The ways a field of the add-on's saved data is read. Saved data is whatever the game wrote, so
// each rule answers "absent" (or its empty default) for a missing member or a value of another
// kind instead of failing. Every reader takes a possibly null pointer, so that a path such as
// `progress`.`level` reads as `read_integer(member(character, "progress", "level"))`.
namespace quorvane::sheet {

// The member `key` of `v` when `v` is a map; nullptr otherwise.
const base::Value* member(const base::Value* v, std::string_view key);
// `v`.`outer`.`inner`.
const base::Value* member(const base::Value* v, std::string_view outer, std::string_view inner);

// A string of at least one byte, unchanged.
std::optional<std::string> read_text(const base::Value* v);
// A string that is not empty once Unicode white space is trimmed from both ends; trimmed.
std::optional<std::string> read_trimmed_text(const base::Value* v);
// An integer; a float, even 60.0, is absent.
std::optional<std::int64_t> read_integer(const base::Value* v);
// An integer or a float, as a double.
std::optional<double> read_number(const base::Value* v);
// An integer, or a finite float rounded to the nearest integer (halves away from zero) and
// clamped to the signed 64-bit range.
std::optional<std::int64_t> read_whole_number(const base::Value* v);
// A map's members in ascending key byte order. Maps from the Lua reader are kept that way
// already; a map built some other way is sorted here (stably, so the order is always the same).
std::vector<const base::Map::Entry*> entries_in_key_order(const base::Map& map);
// A list's elements in order, or a map's values in key order; empty for anything else.
std::vector<const base::Value*> read_list(const base::Value* v);
// True when `v` is a list or a map, the kinds `read_list` reads.
bool is_listish(const base::Value* v);
// A boolean, or a number that is true unless it equals zero.
std::optional<bool> read_flag(const base::Value* v);

// Sums over saved data stop at the type's largest value instead of wrapping: a crafted file
// must not be able to turn a huge count negative.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace quorvane::sheet
