#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::sightings {

// The 16 lower-case hexadecimal digits that name a game folder inside the ledger: the start of
// SHA-256 over the folder's text exactly as the settings hold it (no game folder: the empty text).
// Nothing is normalised, so "C:\WoW" and "C:\WoW\" are two folders with two delivery states;
// bytes that are not UTF-8 count as U+FFFD.
std::string install_key(std::optional<std::string_view> game_folder);

// True for the id a collector or search add-on installation gives itself: 16 to 64 digits and
// lower-case letters a to f.
bool valid_addon_id(std::string_view id);

}  // namespace quorvane::sightings
