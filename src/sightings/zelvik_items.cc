// What the character add-on saw of items: quest rewards, vendor wares, boss kills and loot,
// recipe sources and item suffixes.
#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"
#include "wow/item_link.h"

namespace quorvane::sightings::zelvik {

namespace {

using base::Value;

// The add-on stores a reward's choice flag as a boolean or, in older saves, as 0 or 1.
std::optional<bool> choice_flag(const Value& value) {
  // Any non-zero integer counts as chosen. Other types give none, so the record gets no "choice"
  // member.
  if (value.is_bool()) return value.as_bool();
  if (value.is_int()) return value.as_int() != 0;
  return std::nullopt;
}

// A non-text link gives none, which is then passed on to item_id_from_link.
std::optional<std::string_view> text_of(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.as_string();
}

}  // namespace

// Reads "questText" as quest id → text, whose "r.items" list holds rewards with a link "l", a
// count "c" and a choice flag "ch". Each reward yields one "quest_reward" record. The count is
// kept only if integer_at_least accepts it with floor 1, and both the count and the choice are
// left out when missing.
void quest_text_rewards(const Value& quest_text, Facts& facts) {
  for (const auto& [quest_key, text] : value_strings(quest_text)) {
    const auto quest = key_id(quest_key);
    // A quest key that key_id rejects skips all of that quest's rewards.
    if (!quest) continue;
    for (const auto& [_, reward] : value_strings(member(member(*text, "r"), "items"))) {
      const auto item = wow::item_id_from_link(text_of(member(*reward, "l")));
      // A reward whose link gives no item id is skipped; the other rewards of the quest still
      // count.
      if (!item) continue;
      facts.push_back(RecordBuilder("quest_reward")
                          .add("quest", Value(*quest))
                          .add("item", Value(*item))
                          .add("n", integer_at_least(member(*reward, "c"), 1))
                          .add("choice", choice_flag(member(*reward, "ch")))
                          .take());
    }
  }
}

// Reads "gearSeen" as item id → list of sources. Each source names a "kind": "quest" gives a
// reward record with no count, and "vendor" gives a vendor record with an optional price. Any
// other kind, or a kind that is not text, is skipped.
void gear_seen(const Value& gear, Facts& facts) {
  for (const auto& [item_key, sources] : value_strings(gear)) {
    const auto item = key_id(item_key);
    if (!item) continue;
    for (const auto& [_, source] : value_strings(*sources)) {
      const Value& kind = member(*source, "kind");
      if (!kind.is_string()) continue;
      if (kind.as_string() == "quest") {
        const auto quest = positive_id(member(*source, "questID"));
        if (!quest) continue;
        facts.push_back(RecordBuilder("quest_reward")
                            .add("quest", Value(*quest))
                            .add("item", Value(*item))
                            .take());
      } else if (kind.as_string() == "vendor") {
        const auto npc = positive_id(member(*source, "npcID"));
        if (!npc) continue;
        facts.push_back(RecordBuilder("vendor")
                            .add("npc", Value(*npc))
                            .add("item", Value(*item))
                            .add("price", integer_at_least(member(*source, "price"), 0))
                            .take());
      }
    }
  }
}

// Each boss needs a positive encounter id. Its "encounter" record is written only when the kills
// pass integer_at_least with floor 1. The loot in "seen" is read in either case, so a boss may
// give loot records without a kill record.
void boss_kills(const Value& bosses, Facts& facts) {
  for (const auto& [_, boss] : value_strings(bosses)) {
    const auto encounter = positive_id(member(*boss, "id"));
    if (!encounter) continue;
    if (const auto kills = integer_at_least(member(*boss, "kills"), 1)) {
      facts.push_back(RecordBuilder("encounter")
                          .add("encounter", Value(*encounter))
                          .add("kills", Value(*kills))
                          .take());
    }
    for (const auto& [item_key, count] : value_strings(member(*boss, "seen"))) {
      const auto item = key_id(item_key);
      const auto n = integer_at_least(*count, 1);
      // Each seen entry maps item id → count, and an entry with a bad key or count is skipped
      // alone.
      if (!item || !n) continue;
      facts.push_back(RecordBuilder("boss_loot")
                          .add("encounter", Value(*encounter))
                          .add("item", Value(*item))
                          .add("n", Value(*n))
                          .take());
    }
  }
}

void recipe_sources(const Value& sources, Facts& facts) {
  for (const auto& [recipe_key, source] : value_strings(sources)) {
    const auto recipe = key_id(recipe_key);
    auto text = short_text(member(*source, "text"));
    // A recipe needs both a valid key and a short text; otherwise it gives no record.
    if (!recipe || !text) continue;
    facts.push_back(RecordBuilder("recipe_source")
                        .add("recipe", Value(*recipe))
                        .add("text", Value(std::move(*text)))
                        .take());
  }
}

// Reads "suffixes" as item id → suffix id → table with an optional "name". A suffix whose name
// short_text rejects still gives a record, only without "name".
void item_suffixes(const Value& suffixes, Facts& facts) {
  for (const auto& [item_key, item_suffixes] : value_strings(suffixes)) {
    const auto item = key_id(item_key);
    if (!item) continue;
    for (const auto& [suffix_key, suffix] : value_strings(*item_suffixes)) {
      // Suffix ids are the game's own and may be 0 or negative.
      const auto id = parse_decimal_i64(suffix_key);
      if (!id) continue;
      facts.push_back(RecordBuilder("item_suffix")
                          .add("item", Value(*item))
                          .add("suffix", Value(*id))
                          .add("name", short_text(member(*suffix, "name")))
                          .take());
    }
  }
}

}  // namespace quorvane::sightings::zelvik
