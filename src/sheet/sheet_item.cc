/*
 * Reads items from saved data, which stores each item either as a game item link or as a map of
 * fields. `read_item` prefers the map's own fields and falls back to parsing the link for name,
 * quality and id. `collect_items` runs `read_item` over many values, merges items that share a
 * name and quality, and sorts the result. `sheet_item_to_value` writes one item back as a map,
 * with absent fields as null.
 */
#include "sheet/sheet_item.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "sheet/read_rules.h"
#include "wow/item_link.h"

namespace quorvane::sheet {
namespace {

using base::Value;

struct ColourQuality {
  std::string_view colour;
  std::int64_t quality;
};

// The colours the game prints item names in, by quality.
constexpr std::array<ColourQuality, 8> QUALITY_COLOURS{{
    {"9d9d9d", 0},
    {"ffffff", 1},
    {"1eff00", 2},
    {"0070dd", 3},
    {"a335ee", 4},
    {"ff8000", 5},
    {"e6cc80", 6},
    {"00ccff", 7},
}};

// The text between the first "|h[" and the first "]|h" after it.
std::optional<std::string> name_from_link(std::string_view link) {
  // Only the first "|h[" counts, and the name runs up to the first "]|h" after it.
  const std::size_t open = link.find("|h[");
  if (open == std::string_view::npos) return std::nullopt;
  // Adding 3 skips the bytes of "|h[" itself.
  const std::size_t start = open + 3;
  const std::size_t close = link.find("]|h", start);
  // An empty name between the markers counts as no name, so the link names no item.
  if (close == std::string_view::npos || close == start) return std::nullopt;
  return std::string(link.substr(start, close - start));
}

std::optional<std::int64_t> quality_from_link(std::string_view link) {
  // The newer "|cnIQ<digit>" form names the quality itself; when present it alone decides.
  if (const std::size_t at = link.find("|cnIQ"); at != std::string_view::npos) {
    const std::size_t digit = at + 5;
    // Only a single digit is read: "|cnIQ3" gives 3. A letter or the end of the text after the
    // marker gives no quality, even if a known colour follows.
    if (digit < link.size() && link[digit] >= '0' && link[digit] <= '9') return link[digit] - '0';
    return std::nullopt;
  }
  const std::size_t at = link.find("|cff");
  // All six colour bytes after "|cff" must be present. `at + 4` never passes the size because
  // "|cff" was found at `at`.
  if (at == std::string_view::npos || link.size() - (at + 4) < 6) return std::nullopt;
  std::string colour(link.substr(at + 4, 6));
  // The colour is lowercased so that an upper-case colour such as "1EFF00" still matches the
  // table.
  for (char& c : colour) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : QUALITY_COLOURS) {
    if (entry.colour == colour) return entry.quality;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SheetItem> read_item(const Value& value) {
  const bool is_map = value.is_map();
  std::optional<std::string_view> link;
  if (value.is_string()) {
    link = value.as_string();
  } else if (is_map) {
    // A `link` member of any kind other than string is ignored, leaving the map to supply its own
    // name.
    if (const base::String* l = value.get_string("link")) link = *l;
  } else {
    return std::nullopt;
  }

  SheetItem item;
  std::optional<std::string> name;
  // A map's trimmed name beats the link's name; a name taken from the link is used untrimmed.
  if (is_map) name = read_trimmed_text(value.get("name"));
  if (!name && link) name = name_from_link(*link);
  if (!name) return std::nullopt;
  item.name = std::move(*name);

  // A map quality is taken as written, even outside 0 to 7. The link is consulted only when the
  // map gives none.
  if (is_map) item.quality = read_whole_number(value.get("q"));
  if (!item.quality && link) item.quality = quality_from_link(*link);

  if (is_map) {
    const auto count = read_whole_number(value.get("count"));
    // Counts of 1 or less, including 0 and negatives, leave the default of 1; float counts are
    // rounded first.
    if (count && *count > 1) item.count = *count;
  }

  if (is_map) {
    const auto id = read_whole_number(value.get("id"));
    // Ids that are not positive are ignored, so the link may still supply one.
    if (id && *id > 0) item.id = id;
  }
  if (!item.id) item.id = wow::item_id_from_link(link);
  return item;
}

std::vector<SheetItem> collect_items(const std::vector<const Value*>& values) {
  std::vector<SheetItem> items;
  // Where each distinct (name, quality) sits in `items`; a bank full of distinct items stays
  // linear rather than comparing every item with every earlier one.
  std::map<std::pair<std::string, std::optional<std::int64_t>>, std::size_t> index;
  for (const Value* value : values) {
    if (value == nullptr) continue;
    std::optional<SheetItem> item = read_item(*value);
    if (!item) continue;
    // An absent quality is its own key, so an item without a quality never merges with the same
    // name at quality 1.
    auto key = std::make_pair(item->name, item->quality);
    const auto found = index.find(key);
    if (found == index.end()) {
      index.emplace(std::move(key), items.size());
      items.push_back(std::move(*item));
      continue;
    }
    SheetItem& merged = items[found->second];
    // Counts add with saturation, so huge counts stop at the int64 maximum instead of wrapping.
    merged.count = saturating_add(merged.count, item->count);
    // The first item's id is kept; a later id fills it only when the first had none.
    if (!merged.id) merged.id = item->id;
  }
  std::stable_sort(items.begin(), items.end(), [](const SheetItem& a, const SheetItem& b) {
    // An absent quality sorts as if it were 1 but stays absent in the result.
    const std::int64_t qa = a.quality.value_or(1);
    const std::int64_t qb = b.quality.value_or(1);
    if (qa != qb) return qa > qb;
    return a.name < b.name;
  });
  return items;
}

Value sheet_item_to_value(const SheetItem& item) {
  base::Map m;
  m.append("id", item.id ? Value(*item.id) : Value());
  m.append("name", item.name);
  m.append("count", item.count);
  m.append("quality", item.quality ? Value(*item.quality) : Value());
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
