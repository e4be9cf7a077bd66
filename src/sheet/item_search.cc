#include "sheet/item_search.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "sheet/character_summary.h"
#include "sheet/game_text.h"
#include "sheet/read_rules.h"

namespace quorvane::sheet {
namespace {

using base::Value;

constexpr std::string_view ITEM_LINK_MARK = "|Hitem:";
constexpr std::size_t MIN_QUERY_BYTES = 2;

void match_link(const std::string& link, std::string_view place, std::string_view lowered_query,
                std::int64_t count, std::vector<ItemMatch>& matches) {
  std::string readable = clean_game_text(link);
  if (base::to_lower_unicode(readable).find(lowered_query) == std::string::npos) return;
  matches.push_back(ItemMatch{{}, count, std::move(readable), std::string(place)});
}

// Equal (item, place) matches of one character become one, at the place of the first, with the
// counts added.
std::vector<ItemMatch> merge_matches(std::vector<ItemMatch> raw) {
  std::vector<ItemMatch> merged;
  for (ItemMatch& match : raw) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const ItemMatch& m) {
      return m.item == match.item && m.place == match.place;
    });
    if (same == merged.end()) {
      merged.push_back(std::move(match));
    } else {
      same->count = saturating_add(same->count, match.count);
    }
  }
  return merged;
}

}  // namespace

// Saved data comes from the Lua reader, which bounds nesting, so recursion here stays shallow.
void match_items(const Value& value, std::string_view place, std::string_view lowered_query,
                 std::vector<ItemMatch>& matches) {
  if (value.is_string()) {
    if (value.as_string().find(ITEM_LINK_MARK) != std::string::npos) {
      match_link(value.as_string(), place, lowered_query, 1, matches);
    }
  } else if (value.is_list()) {
    for (const Value& element : value.as_list()) {
      match_items(element, place, lowered_query, matches);
    }
  } else if (value.is_map()) {
    const Value* link = value.get("link");
    const bool string_link = link != nullptr && link->is_string();
    if (string_link) {
      const std::int64_t count = read_integer(value.get("count")).value_or(1);
      match_link(link->as_string(), place, lowered_query, count, matches);
    }
    for (const base::Map::Entry* entry : entries_in_key_order(value.as_map())) {
      if (string_link && entry->first == "link") continue;
      match_items(entry->second, place, lowered_query, matches);
    }
  }
}

std::vector<ItemMatch> find_item_matches(wow::AddonDbCache& cache, std::string_view game_folder,
                                         std::string_view query) {
  const std::string lowered = base::to_lower_unicode(base::trim_unicode_whitespace(query));
  if (lowered.size() < MIN_QUERY_BYTES) return {};
  const std::optional<std::filesystem::path> game = base::path_from_text(game_folder);
  if (!game) return {};
  const wow::LoadedAddonDbs loaded = wow::load_addon_dbs(cache, *game);
  std::vector<ItemMatch> rows;
  for (const wow::LoadedDb& db : loaded.databases) {
    if (!db.database) continue;
    const base::Map* characters = db.database->get_map("characters");
    if (characters == nullptr) continue;
    for (const base::Map::Entry* entry : entries_in_key_order(*characters)) {
      const Value& character = entry->second;
      if (!character.is_map()) continue;
      std::vector<ItemMatch> raw;
      for (std::string_view place : FIND_ITEM_PLACES) {
        if (const Value* held = character.get(place)) match_items(*held, place, lowered, raw);
      }
      if (raw.empty()) continue;
      const std::string name = character_summary(entry->first, character, db.mtime_secs).name;
      for (ItemMatch& match : merge_matches(std::move(raw))) {
        match.character = name;
        rows.push_back(std::move(match));
      }
      // Later rows would only be cut away.
      if (rows.size() >= MAX_ITEM_MATCHES) {
        rows.resize(MAX_ITEM_MATCHES);
        return rows;
      }
    }
  }
  return rows;
}

Value item_match_to_value(const ItemMatch& match) {
  base::Map m;
  m.append("character", match.character);
  m.append("count", match.count);
  m.append("item", match.item);
  m.append("place", match.place);
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
