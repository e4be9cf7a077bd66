#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sightings/character_records.h"
#include "sightings/install_key.h"
#include "sightings/kinds.h"
#include "sightings/lua_values.h"
#include "sightings/read_sightings.h"

namespace quorvane::sightings {

namespace {

using base::Value;

constexpr std::string_view SEEN_BY = "seen_by";

// The keys of the table's character records; a fact's "c" is looked up here, once per fact.
using CharacterKeys = std::unordered_set<std::string_view>;

const Value& member(const Value& table, std::string_view key) {
  static const Value NONE;
  const Value* v = table.get(key);
  return v != nullptr ? *v : NONE;
}

// A member taken out of the table, so that what it holds is moved on rather than copied.
Value take_member(Value& table, std::string_view key) {
  Value* v = table.get(key);
  return v != nullptr ? std::move(*v) : Value();
}

// The values of a Lua table's entries in the order `value_strings` gives them, writable.
template <typename Visit>
void for_each_entry_value(Value& table, Visit&& visit) {
  if (table.is_list()) {
    for (Value& item : table.as_list()) visit(item);
  } else if (table.is_map()) {
    for (auto& entry : table.as_map()) visit(entry.second);
  }
}

std::size_t entry_count(const Value& table) {
  if (table.is_list()) return table.as_list().size();
  if (table.is_map()) return table.as_map().size();
  return 0;
}

std::vector<CharacterRecord> table_characters(const Value& characters) {
  std::vector<CharacterRecord> out;
  for (const auto& [key, table] : value_strings(characters)) {
    const std::optional<std::string> name = short_text(member(*table, "name"));
    if (!name) continue;
    std::optional<CharacterRecord> record =
        character_record(key, *name, *table, member(*table, "level"), member(*table, "class"),
                         member(*table, "race"), member(*table, "ruleset"));
    if (record) out.push_back(std::move(*record));
  }
  return out;
}

// Sets the record's "seen_by" in key order. A record's members were read at their exact count,
// so a new member means a new member list: it is made at the size it needs rather than doubled,
// as a file holds hundreds of thousands of records.
void set_seen_by(SightingRecord& record, Value character) {
  base::Map& members = record.as_map();
  if (Value* existing = members.find(SEEN_BY)) {
    *existing = std::move(character);
    return;
  }
  base::Map grown;
  grown.reserve(members.size() + 1);
  bool placed = false;
  for (auto& [key, value] : members) {
    if (!placed && SEEN_BY < key) {
      grown.append(std::string(SEEN_BY), std::move(character));
      placed = true;
    }
    grown.append(std::move(key), std::move(value));
  }
  if (!placed) grown.append(std::string(SEEN_BY), std::move(character));
  grown.sort_by_key();  // nothing to do for members that were in key order
  record = Value(std::move(grown));
}

// One stream of the table. Each entry's "d" is moved into the stream as it stands; only
// "seen_by" changes, when the entry's "c" names one of the table's characters. Each entry is
// freed once it has given its record, so the memory of one is there for the next.
SightingStream stream_from_facts(const CharacterKeys& keys, std::string_view id,
                                 const CharacterList& characters, std::optional<std::uint64_t> seq,
                                 const Value& client, Value facts) {
  SightingStream stream;
  stream.seq = seq;
  stream.id = std::string(id);
  stream.facts.reserve(entry_count(facts));
  for_each_entry_value(facts, [&](Value& entry) {
    Value* record = entry.get("d");
    const base::String* kind = record != nullptr ? record->get_string("k") : nullptr;
    if (kind != nullptr && sighting_kind_fields(*kind) != nullptr) {
      SightingRecord& taken = stream.facts.emplace_back(std::move(*record));
      Value* seen_by = entry.get("c");
      if (seen_by != nullptr && seen_by->is_string() && keys.contains(seen_by->as_string())) {
        set_seen_by(taken, std::move(*seen_by));
      }
    }
    entry = Value();
  });
  stream.characters = characters;
  stream.client = client_facts(client);
  stream.source = std::string(SOURCE_QUORVANE);
  return stream;
}

}  // namespace

std::vector<SightingStream> sightings_table_streams(Value table) {
  std::vector<SightingStream> streams;
  const Value* version = table.get("v");
  if (version == nullptr || !version->is_int() || version->as_int() != 1) return streams;
  const base::String* id_member = table.get_string("id");
  if (id_member == nullptr || !valid_addon_id(*id_member)) return streams;
  const std::string id(*id_member);
  const std::optional<std::uint64_t> seq = member(table, "seq").unsigned_integer();

  const CharacterList characters = table_characters(member(table, "characters"));
  CharacterKeys keys;
  keys.reserve(characters.size());
  for (const CharacterRecord& character : characters) keys.insert(*character.get_string("key"));

  Value older = take_member(table, "older");
  streams.reserve(entry_count(older) + 1);
  for_each_entry_value(older, [&](Value& entry) {
    streams.push_back(stream_from_facts(keys, id, characters, seq, member(entry, "client"),
                                        take_member(entry, "facts")));
  });
  streams.push_back(stream_from_facts(keys, id, characters, seq, member(table, "client"),
                                      take_member(table, "facts")));
  return streams;
}

}  // namespace quorvane::sightings
