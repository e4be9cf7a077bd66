/*
 * Gathers the trophy data of one collector file. The ids of table-valued entries under "collected"
 * are sorted, deduplicated and capped. The current stream's install and integer region are copied.
 * Its characters are ranked by level and key and cut to 50.
 */
#include "sightings/collection_source.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "sightings/lua_values.h"

namespace quorvane::sightings {

namespace {

using base::Value;

constexpr std::size_t MAX_TROPHIES = 20000;
constexpr std::size_t MAX_CHARACTERS = 50;

// A collected trophy is an entry whose value is a table, keyed by its id.
std::vector<std::int64_t> trophy_ids(const Value& collected) {
  std::vector<std::int64_t> ids;
  // List positions come through as keys starting at 1. `positive_id` turns keys such as "09" into
  // 9 and rejects 0, negatives, values above 2147483647, "+9", " 8", "9x" and 1.5, as the tests
  // show.
  for (const auto& [key, value] : value_strings(collected)) {
    if (!value->is_list() && !value->is_map()) continue;
    if (auto id = positive_id(Value(key))) ids.push_back(*id);
  }
  // Sorting before the cap keeps the smallest ids. Deduplication matters because distinct keys
  // such as "09" and "9" can give the same id.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > MAX_TROPHIES) ids.resize(MAX_TROPHIES);
  return ids;
}

std::string_view key_of(const CharacterRecord& character) {
  const base::String* key = character.get_string("key");
  // A missing key ranks as the empty string, ahead of any other key.
  return key != nullptr ? std::string_view(*key) : std::string_view();
}

// Highest level first, characters without a level after all others, then by key bytes.
bool ranks_before(const CharacterRecord& a, const CharacterRecord& b) {
  const Value* level_a = a.get("level");
  const Value* level_b = b.get("level");
  const bool has_a = level_a != nullptr && level_a->is_int();
  const bool has_b = level_b != nullptr && level_b->is_int();
  // A character with a level ranks before one without.
  if (has_a != has_b) return has_a;
  if (has_a && level_a->as_int() != level_b->as_int()) return level_a->as_int() > level_b->as_int();
  return key_of(a) < key_of(b);
}

}  // namespace

CollectionSource collection_source(const Value& collector_db, const SightingStream& current) {
  CollectionSource source;
  if (const Value* region = current.client.get("region"); region != nullptr && region->is_int()) {
    source.region = region->as_int();
  }
  source.install = current.id;
  source.characters = current.characters.records();
  // A stable sort leaves characters with the same level and key in stream order.
  std::stable_sort(source.characters.begin(), source.characters.end(), ranks_before);
  if (source.characters.size() > MAX_CHARACTERS) source.characters.resize(MAX_CHARACTERS);
  if (const Value* collected = collector_db.get("collected")) {
    source.trophies = trophy_ids(*collected);
  }
  return source;
}

}  // namespace quorvane::sightings
