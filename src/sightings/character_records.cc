/*
 * Builds normalised character records and client facts from values read out of Lua tables. Keys
 * and names are cut to fixed code-point limits, and the key is also trimmed. Short texts go
 * through `short_text`. Integers are kept only within a range, and a member that is missing or has
 * the wrong type is left out. Each result is sorted by key before it is returned.
 */
#include "sightings/character_records.h"

#include "base/text.h"
#include "sightings/lua_values.h"

namespace quorvane::sightings {

namespace {

using base::Value;

constexpr std::size_t KEY_CHARS = 80;
constexpr std::size_t NAME_CHARS = 40;

// Accepts integers from 1 to 32767 only. 0, 40000 and 60.0 are all rejected.
std::optional<std::int64_t> small_positive(const Value& value) {
  if (!value.is_int() || value.as_int() < 1 || value.as_int() > 32767) return std::nullopt;
  return value.as_int();
}

// A missing text leaves the member out instead of writing an empty value.
void set_text(base::Map& record, std::string key, std::optional<std::string> text) {
  if (text) record.set(std::move(key), Value(std::move(*text)));
}

void set_int(base::Map& record, std::string key, std::optional<std::int64_t> n) {
  if (n) record.set(std::move(key), Value(*n));
}

// Gives back a static empty Value for a missing key, so the reference stays valid and `short_text`
// can tell the member is absent.
const Value& member(const Value& table, std::string_view key) {
  static const Value NONE;
  const Value* v = table.get(key);
  return v != nullptr ? *v : NONE;
}

}  // namespace

std::optional<CharacterRecord> character_record(std::string_view key, std::string_view name,
                                                const Value& table, const Value& level,
                                                const Value& class_id, const Value& race,
                                                const Value& ruleset) {
  std::string cut_key;
  push_limited_text(cut_key, base::trim_unicode_whitespace(key), KEY_CHARS);
  // A key that is empty or only whitespace gives no record.
  if (cut_key.empty()) return std::nullopt;
  const base::String* faction = table.get_string("faction");
  // The match is exact and case-sensitive, so "horde" and "Neutral" give no record.
  if (faction == nullptr || (*faction != "Horde" && *faction != "Alliance")) return std::nullopt;

  base::Map record;
  record.set("key", Value(std::move(cut_key)));
  std::string cut_name;
  // The name is cut but not trimmed, unlike the key.
  push_limited_text(cut_name, name, NAME_CHARS);
  record.set("name", Value(std::move(cut_name)));
  set_text(record, "surname", short_text(member(table, "surname")));
  set_text(record, "guild", short_text(member(table, "guild")));
  set_int(record, "level", small_positive(level));
  set_int(record, "class", small_positive(class_id));
  set_int(record, "race", small_positive(race));
  record.set("faction", Value(*faction));
  set_text(record, "ruleset", short_text(ruleset));
  // Sorting here makes the members come out in key order whatever order they were set in.
  record.sort_by_key();
  return Value(std::move(record));
}

ClientFacts client_facts(const Value& client) {
  base::Map facts;
  if (const Value* build = client.get("build")) {
    if (build->is_string()) {
      // A text build is kept as it is, spaces included. An integer is written in decimal, and any
      // other type is dropped.
      facts.set("build", *build);
    } else if (build->is_int()) {
      facts.set("build", Value(std::to_string(build->as_int())));
    }
  }
  auto version = short_text(member(client, "version"));
  // Falls back when "version" gives no short text, for example when it holds only spaces.
  if (!version) version = short_text(member(client, "gameVersion"));
  set_text(facts, "version", std::move(version));
  set_text(facts, "locale", short_text(member(client, "locale")));
  // Only an integer region is kept, negative ones included. 1.5 is dropped.
  if (const Value* region = client.get("region"); region != nullptr && region->is_int()) {
    facts.set("region", *region);
  }
  set_text(facts, "ruleset", short_text(member(client, "ruleset")));
  facts.sort_by_key();
  return Value(std::move(facts));
}

}  // namespace quorvane::sightings
