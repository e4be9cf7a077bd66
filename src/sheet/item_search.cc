#include "sheet/item_search.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Calls `visit(link, count)` for every item link under `value`, in search order: strings holding
// "|Hitem:" (count 1), and maps' string `link` (with their integer `count`, else 1) before the
// map's other members in key order. Saved data comes from the Lua reader, which bounds nesting,
// so the recursion stays shallow.
template <class Visit>
void for_each_link(const Value& value, Visit& visit) {
  if (value.is_string()) {
    if (value.as_string().find(ITEM_LINK_MARK) != std::string::npos) visit(value.as_string(), 1);
  } else if (value.is_list()) {
    for (const Value& element : value.as_list()) for_each_link(element, visit);
  } else if (value.is_map()) {
    const Value* link = value.get("link");
    const bool string_link = link != nullptr && link->is_string();
    if (string_link) {
      visit(link->as_string(), read_integer(value.get("count")).value_or(std::int64_t{1}));
    }
    for (const base::Map::Entry* entry : entries_in_key_order(value.as_map())) {
      if (string_link && entry->first == "link") continue;
      for_each_link(entry->second, visit);
    }
  }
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

// What the search reads of one database, in search order: every item link of every character,
// with the lower-cased readable texts laid end to end so that a query is one pass over one text.
// Built once for each load of the file and kept with its database, which the links point into.
struct ItemIndex {
  struct Character {
    std::string name;  // the summary's name
  };
  struct Link {
    const base::String* link;  // as saved
    std::int64_t count = 1;
    std::uint32_t character = 0;  // in `characters`
    std::uint8_t place = 0;       // in FIND_ITEM_PLACES
    std::size_t end = 0;  // where its text ends in `lowered`; it starts where the last ended
  };
  std::vector<Character> characters;  // those with at least one link
  std::vector<Link> links;
  std::string lowered;
};

ItemIndex build_item_index(const Value& database) {
  ItemIndex index;
  const base::Map* characters = database.get_map("characters");
  if (characters == nullptr) return index;
  for (const base::Map::Entry* entry : entries_in_key_order(*characters)) {
    const Value& character = entry->second;
    if (!character.is_map()) continue;
    const auto number = static_cast<std::uint32_t>(index.characters.size());
    const std::size_t links_before = index.links.size();
    for (std::size_t place = 0; place < FIND_ITEM_PLACES.size(); ++place) {
      const Value* held = character.get(FIND_ITEM_PLACES[place]);
      if (held == nullptr) continue;
      auto add = [&](const base::String& link, std::int64_t count) {
        index.lowered += base::to_lower_unicode(clean_game_text(link));
        index.links.push_back(
            {&link, count, number, static_cast<std::uint8_t>(place), index.lowered.size()});
      };
      for_each_link(*held, add);
    }
    if (index.links.size() > links_before) index.characters.push_back({summary_name(character)});
  }
  return index;
}

// The index of a database loaded through the cache is kept with it; any other is built here.
std::shared_ptr<const ItemIndex> item_index(const wow::LoadedDb& db) {
  auto build = [&] { return build_item_index(*db.database); };
  if (db.derived == nullptr) return std::make_shared<const ItemIndex>(build());
  return db.derived->get<ItemIndex>("", build);
}

// Appends the rows of one database's matches to `rows`, one character at a time; true once they
// reach MAX_ITEM_MATCHES (cut to it), since later rows would only be cut away.
bool append_matches(const ItemIndex& index, std::string_view lowered_query,
                    std::vector<ItemMatch>& rows) {
  std::vector<ItemMatch> raw;
  std::uint32_t character = 0;
  auto flush = [&] {
    if (raw.empty()) return false;
    for (ItemMatch& match : merge_matches(std::move(raw))) {
      match.character = index.characters[character].name;
      rows.push_back(std::move(match));
    }
    raw.clear();
    if (rows.size() < MAX_ITEM_MATCHES) return false;
    rows.resize(MAX_ITEM_MATCHES);
    return true;
  };
  const std::string_view text = index.lowered;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(lowered_query, from);
    if (at == std::string_view::npos) break;
    // The link whose text holds the match's first byte. A match that runs on into the next link's
    // text is no match, and neither is any later one starting in this link's text.
    const auto link = std::upper_bound(
        index.links.begin(), index.links.end(), at,
        [](std::size_t position, const ItemIndex::Link& l) { return position < l.end; });
    if (at + lowered_query.size() <= link->end) {
      if (link->character != character && flush()) return true;
      character = link->character;
      raw.push_back(ItemMatch{{},
                              link->count,
                              clean_game_text(*link->link),
                              std::string(FIND_ITEM_PLACES[link->place])});
    }
    from = link->end;
  }
  return flush();
}

}  // namespace

void match_items(const Value& value, std::string_view place, std::string_view lowered_query,
                 std::vector<ItemMatch>& matches) {
  auto visit = [&](std::string_view link, std::int64_t count) {
    std::string readable = clean_game_text(link);
    if (base::to_lower_unicode(readable).find(lowered_query) == std::string::npos) return;
    matches.push_back(ItemMatch{{}, count, std::move(readable), std::string(place)});
  };
  for_each_link(value, visit);
}

std::vector<ItemMatch> find_item_matches(wow::AddonDbCache& cache, std::string_view game_folder,
                                         std::string_view query) {
  const std::string lowered = base::to_lower_unicode(base::trim_unicode_whitespace(query));
  if (lowered.size() < MIN_QUERY_BYTES) return {};
  const std::optional<std::filesystem::path> game = base::path_from_text(game_folder);
  if (!game) return {};
  // The databases stay loaded while their indexes are read: the links point into them.
  const wow::LoadedAddonDbs loaded = wow::load_addon_dbs(cache, *game);
  std::vector<ItemMatch> rows;
  for (const wow::LoadedDb& db : loaded.databases) {
    if (!db.database) continue;
    if (append_matches(*item_index(db), lowered, rows)) break;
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
