#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace quorvane::sheet {

struct GearSlot {
  std::string_view id;     // the game's inventory slot name
  std::string_view label;  // what the sheet shows
};

// The equipment slots in the game's own slot order; position i is slot number i + 1.
inline constexpr std::array<GearSlot, 19> GEAR_SLOTS{{
    {"HeadSlot", "Head"},
    {"NeckSlot", "Neck"},
    {"ShoulderSlot", "Shoulders"},
    {"ShirtSlot", "Shirt"},
    {"ChestSlot", "Chest"},
    {"WaistSlot", "Waist"},
    {"LegsSlot", "Legs"},
    {"FeetSlot", "Feet"},
    {"WristSlot", "Wrists"},
    {"HandsSlot", "Hands"},
    {"Finger0Slot", "Ring"},
    {"Finger1Slot", "Ring"},
    {"Trinket0Slot", "Trinket"},
    {"Trinket1Slot", "Trinket"},
    {"BackSlot", "Back"},
    {"MainHandSlot", "Main hand"},
    {"SecondaryHandSlot", "Off hand"},
    {"RangedSlot", "Ranged"},
    {"TabardSlot", "Tabard"},
}};

// An equipped item: a sheet item without its count, placed in a slot.
struct GearItem {
  std::string slot;  // the slot's label
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::int64_t> quality;
  bool operator==(const GearItem&) const = default;
};

// The equipped items of a character's `gear`, in slot order. `gear`.`slots` is either a list
// (element i in position i) or a map keyed by slot number ("1" to "19") or slot id; anything
// that is not an item, or names no slot, is skipped.
std::vector<GearItem> read_gear(const base::Value* gear);

// {"slot","id","name","quality"}
base::Value gear_item_to_value(const GearItem& item);

}  // namespace quorvane::sheet
