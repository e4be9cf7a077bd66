#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "sheet/bag_slots.h"
#include "sheet/profession_line.h"

namespace quorvane::sheet {

// Members of a character table that are the add-on's bookkeeping or identify the player; they
// are never listed as sections nor shown as one.
inline constexpr std::array<std::string_view, 8> PRIVATE_KEYS{
    "battleTag", "guid", "seen", "checked", "cleared", "bankCapture", "icon", "marketKey"};

bool is_private_key(std::string_view key);

// A quest as the summary lists it.
struct QuestHeadline {
  std::string title;
  bool complete = false;
  bool operator==(const QuestHeadline&) const = default;
};

// The compact record of one character behind the character list, the sheet's header, the
// overview and the item search.
struct CharacterSummary {
  std::string key;
  std::string name;
  std::optional<std::int64_t> level;
  std::optional<std::string> class_name;  // `class`
  std::optional<std::string> race;
  std::optional<std::int64_t> sex;
  std::optional<std::string> faction;
  std::optional<std::string> guild;
  std::optional<std::string> zone;
  std::optional<std::string> subzone;
  std::optional<std::int64_t> money;  // copper
  std::optional<std::int64_t> xp;
  std::optional<std::int64_t> xp_max;
  std::optional<double> rested;
  bool hardcore = false;
  std::optional<std::int64_t> played;  // seconds
  std::uint64_t saved_at = 0;          // Unix seconds
  std::vector<std::string> sections;
  std::optional<double> item_level;
  std::vector<ProfessionLine> professions;
  std::vector<QuestHeadline> quests;
  std::optional<BagSlots> bag_slots;
  bool operator==(const CharacterSummary&) const = default;
};

// `file_time` is the modification time, in Unix seconds, of the file that holds the character.
// Never fails: a character value that is not a map gives "Unknown" with every field empty.
CharacterSummary character_summary(std::string_view key, const base::Value& character,
                                   std::uint64_t file_time);

// The name a summary shows: `identity`.`fullName`, else `identity`.`name` (text rule), else
// "Unknown".
std::string summary_name(const base::Value& character);

// When the character was saved: `seen`.`_last` when it is a plausible time no later than an hour
// past the file's own time, otherwise the file time.
std::uint64_t saved_at(const base::Value& character, std::uint64_t file_time);

// The JSON object, keys in the record's order.
base::Value character_summary_to_value(const CharacterSummary& summary);
// Compact JSON of `character_summary_to_value`.
std::string serialize_character_summary(const CharacterSummary& summary);

// Newest first (savedAt descending), then by name bytes; stable.
void sort_summaries(std::vector<CharacterSummary>& summaries);

}  // namespace quorvane::sheet
