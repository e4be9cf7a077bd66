/*
 * Finds a character in loaded addon databases, builds its full sheet and turns the sheet into a
 * value and JSON. build_character_sheet resolves the folder, loads its databases through the
 * cache, takes the first match and passes the value to character_sheet, which fills each part from
 * its own reader. character_sheet_to_value writes the parts in a fixed key order, null for absent
 * optional parts and empty lists otherwise.
 */
#include "sheet/character_sheet.h"

#include <filesystem>
#include <utility>

#include "base/json.h"
#include "base/path_text.h"
#include "sheet/bag_slots.h"
#include "sheet/read_rules.h"

namespace quorvane::sheet {
namespace {

using base::Value;

// Keeps only the merged items of a bags or bank value, dropping the slot counts; nullopt passes
// through so the sheet shows null.
std::optional<std::vector<SheetItem>> read_bag_items(const Value* bags) {
  auto contents = read_bags(bags);
  if (!contents) return std::nullopt;
  return std::move(contents->items);
}

template <class T, class F>
Value list_value(const std::vector<T>& items, F to_value) {
  base::List list;
  list.reserve(items.size());
  for (const T& item : items) list.push_back(to_value(item));
  return Value(std::move(list));
}

template <class T, class F>
Value optional_list_value(const std::optional<std::vector<T>>& items, F to_value) {
  // An absent list becomes null, while an empty one stays an empty list.
  return items ? list_value(*items, to_value) : Value();
}

}  // namespace

std::optional<FoundCharacter> find_character(const std::vector<wow::LoadedDb>& databases,
                                             std::string_view key) {
  for (const wow::LoadedDb& db : databases) {
    // Entries with no database, or whose characters member is not a map, are skipped rather than
    // failing the search.
    if (!db.database) continue;
    const base::Map* characters = db.database->get_map("characters");
    if (characters == nullptr) continue;
    // Exact key match; the value is copied out with its database's file time, and the first
    // database in vector order wins.
    if (const Value* character = characters->find(key)) {
      return FoundCharacter{*character, db.mtime_secs};
    }
  }
  return std::nullopt;
}

CharacterSheet character_sheet(std::string_view key, const Value& character,
                               std::uint64_t file_time) {
  CharacterSheet sheet;
  sheet.summary = character_summary(key, character, file_time);
  // A non-map character keeps only its summary; every other part stays empty or absent.
  if (!character.is_map()) return sheet;
  const Value* c = &character;
  sheet.gear = read_gear(member(c, "gear"));
  sheet.item_level = read_number(member(c, "gear", "itemLevel"));
  sheet.bags = read_bag_items(member(c, "bags"));
  sheet.bank = read_bag_items(member(c, "bank"));
  sheet.mail = read_mail(member(c, "mail"));
  const Value* quest_log = member(c, "questLog");
  // Quests stay absent, and so serialize as null, unless questLog is a list or a map.
  if (is_listish(quest_log)) sheet.quests = read_quests(quest_log);
  sheet.professions = read_professions(member(c, "professions"));
  sheet.reputation = read_reputation(member(c, "reputation"));
  return sheet;
}

std::expected<CharacterSheet, std::string> build_character_sheet(wow::AddonDbCache& cache,
                                                                 std::string_view game_folder,
                                                                 std::string_view key) {
  const std::optional<std::filesystem::path> game = base::path_from_text(game_folder);
  if (!game) return std::unexpected(std::string(NO_SAVED_DATA));
  const wow::LoadedAddonDbs loaded = wow::load_addon_dbs(cache, *game);
  auto found = find_character(loaded.databases, key);
  if (!found) return std::unexpected(std::string(NO_SAVED_DATA));
  return character_sheet(key, found->value, found->file_time);
}

Value character_sheet_to_value(const CharacterSheet& sheet) {
  base::Map m;
  // One slot per key appended below.
  m.reserve(9);
  m.append("summary", character_summary_to_value(sheet.summary));
  m.append("gear", list_value(sheet.gear, gear_item_to_value));
  m.append("itemLevel", sheet.item_level ? Value(*sheet.item_level) : Value());
  m.append("bags", optional_list_value(sheet.bags, sheet_item_to_value));
  m.append("bank", optional_list_value(sheet.bank, sheet_item_to_value));
  m.append("mail", sheet.mail ? mail_summary_to_value(*sheet.mail) : Value());
  m.append("quests", optional_list_value(sheet.quests, quest_entry_to_value));
  m.append("professions", list_value(sheet.professions, profession_line_to_value));
  m.append("reputation", list_value(sheet.reputation, reputation_line_to_value));
  return Value(std::move(m));
}

std::string serialize_sheet(const CharacterSheet& sheet) {
  return base::to_json(character_sheet_to_value(sheet));
}

}  // namespace quorvane::sheet
