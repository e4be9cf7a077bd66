// Auction prices from the character add-on's full scans of the markets its characters visited.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sightings/lua_values.h"
#include "sightings/zelvik_record.h"
#include "sightings/zelvik_sections.h"

namespace quorvane::sightings::zelvik {

namespace {

using base::Value;

// Only the items with the most auctions of one scan are sent.
constexpr std::size_t ITEMS_PER_MARKET = 500;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// The market key ends with "|<faction>", or the market's "faction" names it. Alliance is asked
// first, so a market whose key and member disagree is an Alliance market.
std::optional<std::string_view> market_faction(std::string_view key, const Value& market) {
  const Value& named = member(market, "faction");
  for (const std::string_view faction : {std::string_view("Alliance"), std::string_view("Horde")}) {
    const bool key_names_it = key.size() > faction.size() && key.ends_with(faction) &&
                              key[key.size() - faction.size() - 1] == '|';
    if (key_names_it || (named.is_string() && named.as_string() == faction)) return faction;
  }
  return std::nullopt;
}

struct ScannedItem {
  std::int64_t item;
  std::int64_t auctions;
  const Value* entry;
};

}  // namespace

void auction_prices(const Value& markets, Facts& facts) {
  for (const auto& [key, market] : value_strings(markets)) {
    const Value& full_scan = member(*market, "fullScan");
    if (!full_scan.is_bool() || !full_scan.as_bool()) continue;
    const auto faction = market_faction(key, *market);
    const auto realm = short_text(member(*market, "realm"));
    if (!faction || !realm) continue;
    std::optional<std::int64_t> day;
    if (const auto scanned_at = integer_at_least(member(*market, "scannedAt"), 0)) {
      day = *scanned_at / SECONDS_PER_DAY;
    }

    std::vector<ScannedItem> items;
    for (const auto& [item_key, entry] : value_strings(member(*market, "items"))) {
      const auto item = key_id(item_key);
      if (!item) continue;
      const Value& auctions = member(*entry, "auctions");
      items.push_back({*item, auctions.is_int() ? auctions.as_int() : 0, entry});
    }
    // Stable, so that two keys naming one id ("7" and "07") keep the table's order.
    std::stable_sort(items.begin(), items.end(), [](const ScannedItem& a, const ScannedItem& b) {
      if (a.auctions != b.auctions) return a.auctions > b.auctions;
      return a.item < b.item;
    });
    if (items.size() > ITEMS_PER_MARKET) items.resize(ITEMS_PER_MARKET);

    for (const ScannedItem& scanned : items) {
      // An item without a usable lowest price still took its place among the 500.
      const auto min = integer_at_least(member(*scanned.entry, "min"), 1);
      if (!min) continue;
      const Value& median = member(*scanned.entry, "median");
      const Value& qty = member(*scanned.entry, "qty");
      facts.push_back(RecordBuilder("auction")
                          .add("ruleset", Value(*realm))
                          .add("faction", Value(*faction))
                          .add("item", Value(scanned.item))
                          .add("min", Value(*min))
                          .add("median", median.is_int() ? std::optional(median) : std::nullopt)
                          .add("qty", qty.is_int() ? std::optional(qty) : std::nullopt)
                          .add("day", day)
                          .take());
    }
  }
}

}  // namespace quorvane::sightings::zelvik
