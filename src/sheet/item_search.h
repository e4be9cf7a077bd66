#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "wow/addon_db.h"

namespace quorvane::sheet {

// The parts of a character that hold items, searched in this order.
inline constexpr std::array<std::string_view, 7> FIND_ITEM_PLACES{
    "bags", "bank", "mail", "bagEquipment", "gear", "auctions", "reagents"};

inline constexpr std::size_t MAX_ITEM_MATCHES = 120;

struct ItemMatch {
  std::string character;  // the character's name
  std::int64_t count = 1;
  std::string item;   // the item's link made readable
  std::string place;  // one of FIND_ITEM_PLACES
  bool operator==(const ItemMatch&) const = default;
};

// Appends a match for every item link under `value` (strings holding "|Hitem:", and maps'
// `link`) whose readable text contains `lowered_query`. `character` is left empty.
void match_items(const base::Value& value, std::string_view place, std::string_view lowered_query,
                 std::vector<ItemMatch>& matches);

// Blocking: every character of every account of the game folder, in the loader's order and then
// by key; equal items of one character and place are merged. At most MAX_ITEM_MATCHES rows. A
// query shorter than two bytes once trimmed answers nothing without reading any file.
std::vector<ItemMatch> find_item_matches(wow::AddonDbCache& cache, std::string_view game_folder,
                                         std::string_view query);

// {"character","count","item","place"}
base::Value item_match_to_value(const ItemMatch& match);

}  // namespace quorvane::sheet
