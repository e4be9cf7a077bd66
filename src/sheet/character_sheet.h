#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "sheet/character_summary.h"
#include "sheet/gear_item.h"
#include "sheet/mail_summary.h"
#include "sheet/profession_line.h"
#include "sheet/quest_entry.h"
#include "sheet/reputation_line.h"
#include "sheet/sheet_item.h"
#include "wow/addon_db.h"

namespace quorvane::sheet {

inline constexpr std::string_view NO_SAVED_DATA = "That character has no saved data.";

// The full page of one character. Parts the saved data lacks are empty or absent, never errors.
struct CharacterSheet {
  CharacterSummary summary;
  std::vector<GearItem> gear;
  std::optional<double> item_level;
  std::optional<std::vector<SheetItem>> bags;
  std::optional<std::vector<SheetItem>> bank;
  std::optional<MailSummary> mail;
  std::optional<std::vector<QuestEntry>> quests;
  std::vector<ProfessionLine> professions;
  std::vector<ReputationLine> reputation;
  bool operator==(const CharacterSheet&) const = default;
};

// A character's saved value, copied out of the shared database, with the time of its file.
struct FoundCharacter {
  base::Value value;
  std::uint64_t file_time = 0;
};

// The character stored under `key` (exactly) in the first database, in the loader's account
// order, whose `characters` table has it.
std::optional<FoundCharacter> find_character(const std::vector<wow::LoadedDb>& databases,
                                             std::string_view key);

// The sheet of one character value; pure.
CharacterSheet character_sheet(std::string_view key, const base::Value& character,
                               std::uint64_t file_time);

// Blocking: loads the game folder's databases through the cache. The only error is
// NO_SAVED_DATA.
std::expected<CharacterSheet, std::string> build_character_sheet(wow::AddonDbCache& cache,
                                                                 std::string_view game_folder,
                                                                 std::string_view key);

// {"summary","gear","itemLevel","bags","bank","mail","quests","professions","reputation"}
base::Value character_sheet_to_value(const CharacterSheet& sheet);
// Compact JSON of `character_sheet_to_value`.
std::string serialize_sheet(const CharacterSheet& sheet);

}  // namespace quorvane::sheet
