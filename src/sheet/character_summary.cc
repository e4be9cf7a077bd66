/*
 * Builds the compact summary of one saved character table, turns it into an ordered value for
 * JSON, and sorts lists of summaries. character_summary reads each field by a member path through
 * the text, integer and number rules, so a missing or wrongly typed member leaves that field
 * empty. saved_at picks between the character's own last-seen time and the file's time.
 * character_summary_to_value writes every field under a fixed key in a fixed order, with absent
 * fields as null, and serialize_character_summary is its compact JSON. sort_summaries orders a
 * list by saved time, then by name.
 */
#include "sheet/character_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json.h"
#include "sheet/quest_entry.h"
#include "sheet/read_rules.h"

namespace quorvane::sheet {
namespace {

using base::Value;

// Before 2001-09-09 a "last seen" time can only be a stale or broken value.
constexpr std::uint64_t EARLIEST_SAVED_AT = 1000000000;
// The add-on's clock may run a little ahead of the file system's.
constexpr std::uint64_t SAVED_AT_SLACK_SECS = 3600;

// A number as whole seconds: truncated toward zero, negative as 0, too large as the maximum.
std::uint64_t to_unix_secs(const Value& v) {
  // A negative integer becomes 0. The unsigned branch keeps integers above the int64 range exact.
  if (v.is_int()) return v.as_int() < 0 ? 0 : static_cast<std::uint64_t>(v.as_int());
  if (v.is_uint()) return v.as_uint();
  // Anything else is read as a double. A NaN or a value of zero or below gives 0, which saved_at
  // then rejects as too early.
  const double d = v.as_double();
  if (std::isnan(d) || d <= 0.0) return 0;
  // This is 2^64. At or above it no uint64 can hold the value and the cast would be undefined, so
  // the value clamps to the maximum instead.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Truncates toward zero, for example 1700000050.9 becomes 1700000050.
  return static_cast<std::uint64_t>(d);
}

// An absent optional becomes a null Value, so the JSON still carries the key with null rather than
// leaving the key out.
Value optional_value(const std::optional<std::int64_t>& v) {
  return v ? Value(*v) : Value();
}
Value optional_value(const std::optional<double>& v) {
  return v ? Value(*v) : Value();
}
Value optional_value(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value();
}

}  // namespace

// Exact, case-sensitive match against the eight names, so "Seen" is not private.
bool is_private_key(std::string_view key) {
  return std::find(PRIVATE_KEYS.begin(), PRIVATE_KEYS.end(), key) != PRIVATE_KEYS.end();
}

// The lambda runs only when the fullName read is empty. The tests show that an empty fullName
// counts as empty and falls back to name.
std::string summary_name(const Value& character) {
  const Value* c = &character;
  return read_text(member(c, "identity", "fullName"))
      .or_else([&] { return read_text(member(c, "identity", "name")); })
      .value_or("Unknown");
}

std::uint64_t saved_at(const Value& character, std::uint64_t file_time) {
  const Value* last = member(&character, "seen", "_last");
  // A missing member or a non-number, even digits held in a string, falls back to the file time.
  if (last == nullptr || !last->is_number()) return file_time;
  const std::uint64_t s = to_unix_secs(*last);
  // The lower bound is strict, so exactly EARLIEST_SAVED_AT is rejected. saturating_add keeps a
  // file time near the uint64 maximum from wrapping to a small bound that would reject every time.
  // With a file time of 1,700,000,000, a last-seen time of 1,700,003,600 is kept and 1,700,003,601
  // gives the file time.
  if (s > EARLIEST_SAVED_AT && s <= saturating_add(file_time, SAVED_AT_SLACK_SECS)) return s;
  return file_time;
}

CharacterSummary character_summary(std::string_view key, const Value& character,
                                   std::uint64_t file_time) {
  const Value* c = &character;
  CharacterSummary s;
  s.key = std::string(key);
  s.name = summary_name(character);
  s.level = read_integer(member(c, "progress", "level"));
  s.class_name = read_text(member(c, "identity", "class"));
  s.race = read_text(member(c, "identity", "race"));
  s.sex = read_integer(member(c, "identity", "sex"));
  s.faction = read_text(member(c, "identity", "faction"));
  s.guild = read_text(member(c, "identity", "guild"));
  s.zone = read_text(member(c, "progress", "zone"));
  s.subzone = read_text(member(c, "progress", "subzone"));
  s.money = read_integer(member(c, "money"));
  s.xp = read_integer(member(c, "progress", "xp"));
  s.xp_max = read_integer(member(c, "progress", "xpMax"));
  s.rested = read_number(member(c, "progress", "rested"));
  const Value* hardcore = member(c, "identity", "hardcore");
  // Only a true boolean counts. A numeric 1 leaves hardcore false.
  s.hardcore = hardcore != nullptr && hardcore->is_bool() && hardcore->as_bool();
  s.played = read_integer(member(c, "played", "total"));
  s.saved_at = saved_at(character, file_time);
  // Sections come only from a map and exclude the private keys. std::unique removes only adjacent
  // repeats, so the sort must come first. The list ends up ordered by bytes.
  if (character.is_map()) {
    for (const auto& [k, v] : character.as_map()) {
      if (!is_private_key(k)) s.sections.emplace_back(k);
    }
    std::sort(s.sections.begin(), s.sections.end());
    s.sections.erase(std::unique(s.sections.begin(), s.sections.end()), s.sections.end());
  }
  s.item_level = read_number(member(c, "gear", "itemLevel"));
  s.professions = read_professions(member(c, "professions"));
  // Each parsed quest is reduced to its title, moved out of the temporary, and its completion
  // flag.
  for (QuestEntry& quest : read_quests(member(c, "questLog"))) {
    s.quests.push_back({std::move(quest.title), quest.complete});
  }
  // bag_slots stays empty when bags cannot be read, for example when it is a string. An empty bags
  // table still gives a value with zero used and zero total.
  if (auto bags = read_bags(member(c, "bags"))) s.bag_slots = bags->slots;
  return s;
}

Value character_summary_to_value(const CharacterSummary& s) {
  base::List sections(s.sections.begin(), s.sections.end());
  base::List professions;
  professions.reserve(s.professions.size());
  for (const ProfessionLine& line : s.professions) {
    professions.push_back(profession_line_to_value(line));
  }
  base::List quests;
  quests.reserve(s.quests.size());
  for (const QuestHeadline& quest : s.quests) {
    base::Map q;
    q.append("title", quest.title);
    q.append("complete", quest.complete);
    quests.emplace_back(std::move(q));
  }
  // The shared value type holds signed integers; a time past 2^63 seconds cannot come from a
  // real file and is written as the largest one it can hold.
  const auto saved = static_cast<std::int64_t>(
      std::min<std::uint64_t>(s.saved_at, std::numeric_limits<std::int64_t>::max()));

  base::Map m;
  // Matches the 22 appends below. Keep it in step when adding keys.
  m.reserve(22);
  m.append("key", s.key);
  m.append("name", s.name);
  m.append("level", optional_value(s.level));
  m.append("class", optional_value(s.class_name));
  m.append("race", optional_value(s.race));
  m.append("sex", optional_value(s.sex));
  m.append("faction", optional_value(s.faction));
  m.append("guild", optional_value(s.guild));
  m.append("zone", optional_value(s.zone));
  m.append("subzone", optional_value(s.subzone));
  m.append("money", optional_value(s.money));
  m.append("xp", optional_value(s.xp));
  m.append("xpMax", optional_value(s.xp_max));
  m.append("rested", optional_value(s.rested));
  // Always written as a boolean, never as null.
  m.append("hardcore", s.hardcore);
  m.append("played", optional_value(s.played));
  m.append("savedAt", saved);
  m.append("sections", std::move(sections));
  m.append("itemLevel", optional_value(s.item_level));
  m.append("professions", std::move(professions));
  m.append("quests", std::move(quests));
  m.append("bagSlots", s.bag_slots ? bag_slots_to_value(*s.bag_slots) : Value());
  return Value(std::move(m));
}

std::string serialize_character_summary(const CharacterSummary& summary) {
  return base::to_json(character_summary_to_value(summary));
}

void sort_summaries(std::vector<CharacterSummary>& summaries) {
  // Newest first. On an equal time, std::string comparison orders by bytes, so uppercase sorts
  // before lowercase and "Ael" before "Aelin". stable_sort keeps entries equal on both in their
  // input order.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const CharacterSummary& a, const CharacterSummary& b) {
                     if (a.saved_at != b.saved_at) return a.saved_at > b.saved_at;
                     return a.name < b.name;
                   });
}

}  // namespace quorvane::sheet
