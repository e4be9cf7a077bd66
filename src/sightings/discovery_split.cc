/*
 * Turns the gathered facts of one sighting stream into records ready for delivery and splits them
 * between two streams. normalize_discoveries passes each fact through split_record, which trims
 * the discovery kinds to fixed member lists, turns loot counters into "drop" records and drops
 * "encounter" and "kill_xp" records. It then puts back a "seen_by" that names a listed character
 * and hands the records to partition_discoveries. Records of interest go to a discovery stream
 * that copies the source stream's fields, and the rest stay with the source stream.
 */
#include "sightings/discovery_split.h"

#include <span>
#include <unordered_set>

#include "sightings/lua_values.h"

namespace quorvane::sightings {

namespace {

using base::Value;

// "seen_by" and "kills" are in none of these lists, so reduced strips them.
constexpr std::string_view NPC_FIELDS[] = {"k",   "npc",   "map", "x",        "y",
                                           "how", "level", "cls", "reaction", "name"};
constexpr std::string_view TROPHY_FIELDS[] = {"k", "npc", "name", "zone"};
constexpr std::string_view DROP_FIELDS[] = {"k", "from", "id", "item"};
constexpr std::string_view ITEM_FIELDS[] = {"k",     "item",  "name",     "quality", "ilvl",
                                            "req",   "class", "subclass", "equip",   "sell",
                                            "stack", "bind",  "lines"};

// Builds a new map holding only the listed members the record has, then sorts it by key, so the
// output order does not depend on the order of the list; a record with none of them becomes an
// empty map.
Value reduced(const Value& record, std::span<const std::string_view> fields) {
  base::Map kept;
  for (std::string_view field : fields) {
    if (auto member = copy_field(record, field))
      kept.set(std::move(member->first), std::move(member->second));
  }
  kept.sort_by_key();
  return Value(std::move(kept));
}

// Only integer values pass, so a Lua 1.0 or 2.0 held as a float fails even though it is whole.
bool positive_int(const Value* value) {
  return value != nullptr && value->is_int() && value->as_int() >= 1;
}

// Yields nothing unless "from" is a string and "id" a positive id; then one drop per "items" entry
// whose counts at list positions 1 and 2 are both positive integers and whose key is a positive
// id. With {[6948]={1,1}, [6949]={1,0}, [6950]={2.0,1}} only 6948 gives a drop.
void loot_drops(const Value& record, std::vector<Value>& out) {
  const base::String* from = record.get_string("from");
  const Value* id_value = record.get("id");
  const auto id = id_value != nullptr ? positive_id(*id_value) : std::nullopt;
  const Value* items = record.get("items");
  if (from == nullptr || !id || items == nullptr) return;
  for (const auto& [item_key, counts] : value_strings(*items)) {
    if (!positive_int(lua_list_item(*counts, 1)) || !positive_int(lua_list_item(*counts, 2))) {
      continue;
    }
    if (auto item = positive_id(Value(item_key)))
      out.push_back(drop_record(std::string(*from), *id, *item));
  }
}

// Yields at most one drop, with "encounter" as its "from" and the encounter as its id, and only
// when the count "n" is a positive integer, so n = 0 gives none.
void boss_loot_drop(const Value& record, std::vector<Value>& out) {
  const Value* encounter_value = record.get("encounter");
  const Value* item_value = record.get("item");
  const auto encounter = encounter_value != nullptr ? positive_id(*encounter_value) : std::nullopt;
  const auto item = item_value != nullptr ? positive_id(*item_value) : std::nullopt;
  if (encounter && item && positive_int(record.get("n"))) {
    out.push_back(drop_record("encounter", *encounter, *item));
  }
}

// The records one gathered record becomes, appended to `out`.
void split_record(Value record, std::vector<Value>& out) {
  // A record without a string "k", such as k = 5, is kept whole, and so is any kind not named
  // below, with its own "seen_by".
  const base::String* kind = record.get_string("k");
  if (kind == nullptr) {
    out.push_back(std::move(record));
  } else if (*kind == "npc") {
    out.push_back(reduced(record, NPC_FIELDS));
  } else if (*kind == "drop") {
    out.push_back(reduced(record, DROP_FIELDS));
  } else if (*kind == "item") {
    out.push_back(reduced(record, ITEM_FIELDS));
  } else if (*kind == "trophy_pending") {
    const Value* kills = record.get("kills");
    // A missing "kills" keeps the trophy; one that is present must be a positive integer, so 0 or
    // 1.0 drops it.
    if (kills == nullptr || positive_int(kills)) out.push_back(reduced(record, TROPHY_FIELDS));
  } else if (*kind == "loot") {
    loot_drops(record, out);
  } else if (*kind == "boss_loot") {
    boss_loot_drop(record, out);
  } else if (*kind != "encounter" && *kind != "kill_xp") {
    out.push_back(std::move(record));
  }
}

}  // namespace

// The comparison is exact, so "Npc" is not of interest.
bool is_kind_of_interest(const SightingRecord& record) {
  const base::String* kind = record.get_string("k");
  return kind != nullptr &&
         (*kind == "npc" || *kind == "trophy_pending" || *kind == "drop" || *kind == "item");
}

std::pair<std::vector<SightingRecord>, std::vector<SightingRecord>> partition_discoveries(
    std::vector<SightingRecord> records) {
  std::pair<std::vector<SightingRecord>, std::vector<SightingRecord>> parts;
  // A single pass, so each side keeps the input order.
  for (Value& record : records) {
    (is_kind_of_interest(record) ? parts.first : parts.second).push_back(std::move(record));
  }
  return parts;
}

// The keys are appended in alphabetical order (from, id, item, k), the order that the sorted
// records use.
SightingRecord drop_record(std::string from, std::int64_t id, std::int64_t item) {
  base::Map record;
  record.append("from", Value(std::move(from)));
  record.append("id", Value(id));
  record.append("item", Value(item));
  record.append("k", Value("drop"));
  return Value(std::move(record));
}

std::optional<std::pair<std::string, Value>> copy_field(const SightingRecord& record,
                                                        std::string_view name) {
  const Value* member = record.get(name);
  if (member == nullptr) return std::nullopt;
  return std::pair{std::string(name), *member};
}

std::vector<SightingStream> normalize_discoveries(SightingStream stream) {
  // These views point into stream.characters, which nothing changes until this loop is done.
  std::unordered_set<std::string_view> character_keys;
  for (const Value& character : stream.characters) {
    if (const base::String* key = character.get_string("key")) character_keys.insert(*key);
  }

  std::vector<Value> split;
  split.reserve(stream.facts.size());
  for (Value& record : stream.facts) {
    // Copied into an owned string before the record is moved, because `by` points into the record.
    std::optional<std::string> seen_by;
    if (const base::String* by = record.get_string("seen_by"); by && character_keys.contains(*by)) {
      seen_by = *by;
    }
    // Only the records appended for this fact, from `first` to the end, take its "seen_by"; one
    // loot fact can yield several drops.
    const std::size_t first = split.size();
    split_record(std::move(record), split);
    if (!seen_by) continue;
    for (std::size_t i = first; i < split.size(); ++i) {
      if (!is_kind_of_interest(split[i])) continue;
      // Records not of interest were kept whole with their own "seen_by", so they are skipped;
      // sorting again puts the new key in its place.
      split[i].as_map().set("seen_by", Value(*seen_by));
      split[i].as_map().sort_by_key();
    }
  }
  stream.facts.clear();

  auto [interest, others] = partition_discoveries(std::move(split));
  std::vector<SightingStream> result;
  // A stream that already has the discovery flag keeps only its records of interest, and its other
  // records are discarded.
  if (stream.discovery) {
    stream.facts = std::move(interest);
    result.push_back(std::move(stream));
    return result;
  }
  stream.facts = std::move(others);
  // A discovery stream is made only when it has records, and it goes first; the source stream
  // always comes last, even with no facts.
  if (!interest.empty()) {
    SightingStream discoveries;
    discoveries.seq = stream.seq;
    discoveries.id = stream.id;
    discoveries.facts = std::move(interest);
    discoveries.characters = stream.characters;
    discoveries.client = stream.client;
    discoveries.source = stream.source;
    discoveries.discovery = true;
    result.push_back(std::move(discoveries));
  }
  result.push_back(std::move(stream));
  return result;
}

}  // namespace quorvane::sightings
