/*
 * Turns the cached account list into character sheets without any network work.
 * build_battlenet_sheets reads the list of the account whose hashed e-mail matches, skips entries
 * bnet_key refuses and repeated keys, and picks a source for each remaining character. It uses the
 * cached character file when that file is fresh (sheet_from_file) and otherwise the list entry
 * alone (sheet_from_list). The sheets are then stably sorted by shown_before, and name_from_slug
 * gives the fallback display name in both builders.
 */
#include "forever/battlenet_sheets.h"

#include <algorithm>
#include <set>
#include <utility>

#include "account/site.h"
#include "base/text.h"
#include "base/utf8.h"
#include "forever/cache_files.h"
#include "forever/lookups.h"

namespace quorvane::forever {

namespace {

using base::Value;

// A character file is fresh while it is younger than this.
constexpr std::uint64_t FRESH_SECS = CACHE_MAX_AGE_SECS + 1;

// True for empty text and for text of Unicode whitespace alone, so a name of " " counts as
// missing.
bool blank(std::string_view text) {
  return base::trim_unicode_whitespace(text).empty();
}

// Bytes of the first character; an ill-formed start counts as one byte.
std::size_t first_char_length(std::string_view text) {
  // Precondition: text is not empty. The UTF-8 lead byte gives the sequence length, and
  // continuation bytes (0x80 to 0xBF) fall under 1. For "\xC3\xA9lan" the lead 0xC3 gives 2; for a
  // lone "\xff" the 4 exceeds the size, so the answer is 1.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > text.size() || !base::is_valid_utf8(text.substr(0, length))) return 1;
  return length;
}

// Linear search of BNET_CLASSES; an absent id, or one the table lacks, gives none.
std::optional<std::string> class_token(std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  for (const BnetClass& c : BNET_CLASSES) {
    if (c.id == *id) return std::string(c.token);
  }
  return std::nullopt;
}

// Race ids 1 to 8 index BNET_RACES at id - 1, so 4 gives index 3, NightElf. Ids 0 and 9 and
// negative ids give null; the range check comes before the cast.
const BnetRace* race_of(std::optional<std::int64_t> id) {
  if (!id || *id < 1 || *id > static_cast<std::int64_t>(BNET_RACES.size())) return nullptr;
  return &BNET_RACES[static_cast<std::size_t>(*id - 1)];
}

// The name is the character name, plus a space and the surname when a surname is present. The slug
// name replaces it only when that whole string is blank, so a surname of "" leaves "Ana " and a
// name of " " with surname "Silva" leaves "  Silva".
sheet::CharacterSheet sheet_from_file(std::string key, const BnetKey& bnet,
                                      const MemberResponse& member) {
  const MemberCharacter& c = member.character;
  sheet::CharacterSheet sheet;
  sheet::CharacterSummary& s = sheet.summary;
  s.key = std::move(key);
  std::string name = c.name;
  if (c.surname) name += " " + *c.surname;
  s.name = blank(name) ? name_from_slug(bnet.slug) : std::move(name);
  s.level = c.level;
  s.class_name = class_token(c.class_id);
  // Race and faction are set together, and only for a known race id.
  if (const BnetRace* race = race_of(c.race_id)) {
    s.race = std::string(race->token);
    s.faction = std::string(race->faction);
  }
  if (c.guild && !blank(c.guild->name)) s.guild = c.guild->name;
  // The equipped item level wins over the average one whenever it is present.
  s.item_level = c.equipped_item_level ? c.equipped_item_level : c.average_item_level;
  for (const Profession& profession : member.professions) {
    if (auto line = profession_line(profession)) s.professions.push_back(std::move(*line));
  }
  s.saved_at = member.fetched_at;
  // Gear follows the order of BNET_GEAR_SLOTS, not the order of the file, and an equipment slot
  // the table lacks gives no row.
  for (const BnetGearSlot& slot : BNET_GEAR_SLOTS) {
    if (auto item = gear_item_for_slot(member.equipment, slot.key, slot.label)) {
      sheet.gear.push_back(std::move(*item));
    }
  }
  // The sheet repeats the summary's item level and professions, so both copies hold the same
  // values.
  sheet.item_level = s.item_level;
  sheet.professions = s.professions;
  return sheet;
}

// A minimal sheet: the slug name, the level only when the entry holds an integer (60.0 gives none,
// -1 is kept), a non-blank guild name, and the list's time as saved_at.
sheet::CharacterSheet sheet_from_list(std::string key, const BnetKey& bnet, const Value& entry,
                                      std::uint64_t list_time) {
  sheet::CharacterSheet sheet;
  sheet::CharacterSummary& s = sheet.summary;
  s.key = std::move(key);
  s.name = name_from_slug(bnet.slug);
  if (const Value* level = entry.get("level"); level && level->is_int()) s.level = level->as_int();
  if (const Value* guild = entry.get("guild")) {
    if (const base::String* name = guild->get_string("name"); name && !blank(*name)) {
      s.guild = *name;
    }
  }
  s.saved_at = list_time;
  return sheet;
}

// Higher levels first, sheets without a level after all others, then names by their bytes.
bool shown_before(const sheet::CharacterSheet& a, const sheet::CharacterSheet& b) {
  const auto& la = a.summary.level;
  const auto& lb = b.summary.level;
  // Exactly one of the two has a level: that one comes first.
  if (la.has_value() != lb.has_value()) return la.has_value();
  // Reached with both levels set or both absent; only two different set levels decide here, and
  // equal ones fall through to the name.
  if (la && *la != *lb) return *la > *lb;
  return a.summary.name < b.summary.name;
}

}  // namespace

// The loop runs while start <= size, so the piece after the last '-' is visited; empty pieces from
// leading, doubled or trailing '-' are skipped. Only a piece's first character is upper-cased:
// "--a--bC-" gives "A BC", and "" or "---" gives "".
std::string name_from_slug(std::string_view slug) {
  std::string name;
  std::size_t start = 0;
  while (start <= slug.size()) {
    std::size_t end = slug.find('-', start);
    if (end == std::string_view::npos) end = slug.size();
    const std::string_view piece = slug.substr(start, end - start);
    if (!piece.empty()) {
      if (!name.empty()) name.push_back(' ');
      // Upper-casing may lengthen the character ("ß" gives "SS"); an ill-formed byte is handled as
      // a one-byte first character.
      const std::size_t first = first_char_length(piece);
      name += base::to_upper_unicode(piece.substr(0, first));
      name += piece.substr(first);
    }
    start = end + 1;
  }
  return name;
}

std::vector<sheet::CharacterSheet> build_battlenet_sheets(const std::filesystem::path& forever,
                                                          std::string_view email,
                                                          std::uint64_t now) {
  std::vector<sheet::CharacterSheet> sheets;
  auto list = account_characters_for(forever, now, account::hashed_key(email));
  if (!list) return sheets;
  // Every sheet built from the list carries this time: the fetch time when known, else the save
  // time.
  const std::uint64_t list_time = list->fetched_at.value_or(list->saved_at);
  std::set<std::string> seen;
  for (const Value& entry : list->characters) {
    auto bnet = bnet_key(entry);
    if (!bnet) continue;
    // This key both names the sheet and decides repeats below.
    std::string key = "bnet:" + bnet->region + ":" + bnet->slug;
    // The first entry of a character wins.
    if (!seen.insert(key).second) continue;
    auto member = read_character_file(character_file_path(forever, bnet->region, bnet->slug));
    // Fresh means younger than FRESH_SECS, so at most CACHE_MAX_AGE_SECS old. A missing, malformed
    // or older file falls back to the entry, and a fetch time after now counts as age 0.
    if (member && age_secs(now, member->fetched_at) < FRESH_SECS) {
      sheets.push_back(sheet_from_file(std::move(key), *bnet, *member));
    } else {
      sheets.push_back(sheet_from_list(std::move(key), *bnet, entry, list_time));
    }
  }
  // The sort is stable, so sheets equal in level and name keep the list's order.
  std::stable_sort(sheets.begin(), sheets.end(), shown_before);
  return sheets;
}

}  // namespace quorvane::forever
