#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "forever/records.h"
#include "sheet/gear_item.h"
#include "sheet/profession_line.h"

// Small readings of the site records that the refresh and the Battle.net sheets share. Pure.
namespace quorvane::forever {

struct BnetKey {
  std::string region;  // "us" or "eu"
  std::string slug;    // trimmed and lower-cased by Unicode rules, never empty
  bool operator==(const BnetKey&) const = default;
};

// Region and slug of one character object of the site's list; none for anything but an object
// with a known `region` and a non-blank `slug` text.
std::optional<BnetKey> bnet_key(const base::Value& character);

// Quality names by index, matched byte for byte.
inline constexpr std::string_view QUALITY_NAMES[] = {"POOR", "COMMON", "UNCOMMON",
                                                     "RARE", "EPIC",   "LEGENDARY"};

// The first item of the list in `slot_key` (byte for byte), shown under `slot_label`.
std::optional<sheet::GearItem> gear_item_for_slot(const std::vector<Equipment>& equipment,
                                                  std::string_view slot_key,
                                                  std::string_view slot_label);

// The profession's name with the skill of its tier with the highest cap, the last of equal caps;
// none without tiers.
std::optional<sheet::ProfessionLine> profession_line(const Profession& profession);

}  // namespace quorvane::forever
