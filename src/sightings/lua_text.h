#pragma once

#include <string>
#include <string_view>

#include "sightings/discoveries/kill_counters.h"

// Lua source text for the feedback files that the game loads with the maker's add-ons. What is
// written here is read by the game's own Lua loader, which refuses the whole file on one bad
// literal, so every text from outside goes through `lua_quote`.
namespace quorvane::sightings {

// A double-quoted Lua string literal that the game reads back as exactly `text`. Line feed,
// carriage return, double quote and backslash get their usual escapes; other control characters
// a decimal escape, three digits wide when a digit follows ("\0091" for a tab and "1", which
// "\91" would turn into "["), as short as it goes otherwise ("\9"). Everything else, DEL and
// non-ASCII included, is copied as it is.
std::string lua_quote(std::string_view text);

// The collector add-on's `imports` table:
//   { ["<id>"] = { ids = { [448] = { 12, "Name" }, [299] = { 3 } }, names = { ["Name"] = 4 } } }
// Only installations whose id is 16 to 64 lower-case hexadecimal digits and whose counters are not
// empty are written, in id order; ids and names each stop after their first 20000 entries. An
// empty list is written "{  }".
std::string imports_lua_text(const KillImports& imports);

}  // namespace quorvane::sightings
