/*
 * Turns the `gear` record of a saved character into equipped items in slot order, and one item
 * back into a value map. read_gear reads `slots` either as a list by position or as a map whose
 * keys slot_position resolves to a GEAR_SLOTS position. read_item decides what counts as an item,
 * and anything it rejects is skipped. Each kept (position, item) pair becomes a GearItem labelled
 * with its slot.
 */
#include "sheet/gear_item.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "sheet/read_rules.h"
#include "sheet/sheet_item.h"

namespace quorvane::sheet {
namespace {

using base::Value;

// The position a map key names: "1" to "19" (a leading '+' allowed) or a slot id, exactly.
std::optional<std::size_t> slot_position(std::string_view key) {
  std::string_view digits = key;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A key left empty once the '+' is stripped, such as "+", is not numeric and goes on to the
  // slot-id search, where it matches nothing.
  const bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A digit run too long for 64 bits, such as twenty nines, fails here instead of wrapping.
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    // Slot numbers are 1-based: "1" gives position 0, "19" gives 18, and "0" or "20" name no slot.
    if (n < 1 || n > GEAR_SLOTS.size()) return std::nullopt;
    return static_cast<std::size_t>(n - 1);
  }
  for (std::size_t i = 0; i < GEAR_SLOTS.size(); ++i) {
    // Ids compare exactly, so "headslot" names no slot.
    if (GEAR_SLOTS[i].id == key) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<GearItem> read_gear(const Value* gear) {
  const Value* slots = member(gear, "slots");
  std::vector<std::pair<std::size_t, SheetItem>> placed;
  if (slots != nullptr && slots->is_list()) {
    const base::List& list = slots->as_list();
    // List elements past the 19th are ignored; the list's own order is already slot order, so this
    // branch needs no sort.
    const std::size_t n = std::min(list.size(), GEAR_SLOTS.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto item = read_item(list[i])) placed.emplace_back(i, std::move(*item));
    }
  } else if (slots != nullptr && slots->is_map()) {
    for (const base::Map::Entry* entry : entries_in_key_order(slots->as_map())) {
      const auto position = slot_position(entry->first);
      if (!position) continue;
      if (auto item = read_item(entry->second)) placed.emplace_back(*position, std::move(*item));
    }
    // A map may name one slot twice ("1" and "HeadSlot"); both stay, in key order.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<GearItem> items;
  items.reserve(placed.size());
  for (auto& [position, item] : placed) {
    items.push_back(GearItem{std::string(GEAR_SLOTS[position].label), item.id, std::move(item.name),
                             item.quality});
  }
  return items;
}

Value gear_item_to_value(const GearItem& item) {
  base::Map m;
  m.append("slot", item.slot);
  m.append("id", item.id ? Value(*item.id) : Value());
  m.append("name", item.name);
  m.append("quality", item.quality ? Value(*item.quality) : Value());
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
