#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/character_sheet.h"

// The account's Battle.net characters as character sheets, built from the site data cache alone:
// no network, so it answers at once and while the site is away.
namespace quorvane::forever {

struct BnetGearSlot {
  std::string_view key;    // the site's slot key
  std::string_view label;  // what the sheet shows
};

// The sheet's gear rows, in the order they are shown.
inline constexpr std::array<BnetGearSlot, 19> BNET_GEAR_SLOTS{{
    {"HEAD", "Head"},           {"NECK", "Neck"},         {"SHOULDER", "Shoulders"},
    {"SHIRT", "Shirt"},         {"CHEST", "Chest"},       {"WAIST", "Waist"},
    {"LEGS", "Legs"},           {"FEET", "Feet"},         {"WRIST", "Wrists"},
    {"HANDS", "Hands"},         {"FINGER_1", "Ring"},     {"FINGER_2", "Ring"},
    {"TRINKET_1", "Trinket"},   {"TRINKET_2", "Trinket"}, {"BACK", "Back"},
    {"MAIN_HAND", "Main hand"}, {"OFF_HAND", "Off hand"}, {"RANGED", "Ranged"},
    {"TABARD", "Tabard"},
}};

struct BnetClass {
  std::int64_t id;
  std::string_view token;
};

// The classes the game has; every other id (6 and 10 among them) has none.
inline constexpr std::array<BnetClass, 9> BNET_CLASSES{{
    {1, "WARRIOR"},
    {2, "PALADIN"},
    {3, "HUNTER"},
    {4, "ROGUE"},
    {5, "PRIEST"},
    {7, "SHAMAN"},
    {8, "MAGE"},
    {9, "WARLOCK"},
    {11, "DRUID"},
}};

struct BnetRace {
  std::string_view token;
  std::string_view faction;
};

// Race ids 1 to 8, in id order.
inline constexpr std::array<BnetRace, 8> BNET_RACES{{
    {"Human", "Alliance"},
    {"Orc", "Horde"},
    {"Dwarf", "Alliance"},
    {"NightElf", "Alliance"},
    {"Undead", "Horde"},
    {"Tauren", "Horde"},
    {"Gnome", "Alliance"},
    {"Troll", "Horde"},
}};

// A display name from a slug: the pieces between "-" (empty ones dropped), each with its first
// character upper-cased by full Unicode rules, joined by one space ("anna-maria" gives
// "Anna Maria").
std::string name_from_slug(std::string_view slug);

// The sheets of the characters in the cached list of the account with this e-mail address, keyed
// "bnet:<region>:<slug>", higher levels first (sheets without a level last), then by name. A
// character with a fresh character file gets its full sheet; one without falls back to what the
// list itself says. A missing, stale or foreign list gives no sheets. Blocking file work, no lock;
// logs nothing.
std::vector<sheet::CharacterSheet> build_battlenet_sheets(const std::filesystem::path& forever,
                                                          std::string_view email,
                                                          std::uint64_t now);

}  // namespace quorvane::forever
