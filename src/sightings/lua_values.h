#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"

// Small readers that take ids, texts and list items out of the Lua value tree of saved game
// data. None of them fails: a value of the wrong kind, out of range or absent gives none (or
// null), and the caller skips what it cannot use. Integers and floats stay apart: 12.0 is never
// an id. Pure.
namespace quorvane::sightings {

// The entries of a Lua table as (key text, value): a list's items with the keys "1", "2", ...;
// a map's members in its order (key byte order for tables read from Lua); nothing for any other
// value. The pointers point into `table`.
std::vector<std::pair<std::string, const base::Value*>> value_strings(const base::Value& table);

// A decimal signed 64-bit integer: an optional "+" or "-" and digits only, nothing around them.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// An id from 1 to 2147483647: an integer, or a text that `parse_decimal_i64` reads.
std::optional<std::int64_t> positive_id(const base::Value& value);

// A text trimmed of Unicode white space, cut to its first 200 code points; none when empty or
// not a text.
std::optional<std::string> short_text(const base::Value& value);

// The npc id of a "Creature-…" or "Vehicle-…" unit GUID: its sixth "-"-separated field, a
// decimal integer of at least 1, in a GUID of at least seven fields.
std::optional<std::int64_t> npc_id_from_guid(const base::Value& value);

// The item at `position` (from 1) of a Lua list: a list's item, or a map's member named by the
// position in decimal; nullptr for null (past the end, no such member, not a table).
const base::Value* lua_list_item(const base::Value& value, std::size_t position);

// A copy of an object without its null members; null for anything that is not an object.
base::Value drop_nulls(const base::Value& value);

// Appends at most `n` code points of `text` to `target`, never splitting one.
void push_limited_text(std::string& target, std::string_view text, std::size_t n);

}  // namespace quorvane::sightings
