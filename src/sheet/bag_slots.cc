/*
 * Reads a character's bags into slot counts and one merged item list, and turns slot counts into a
 * map value. read_bags skips bag entries that are not maps and gathers every bag's item entries,
 * so collect_items sees them all in one call.
 */
#include "sheet/bag_slots.h"

#include <limits>
#include <utility>

#include "sheet/read_rules.h"

namespace quorvane::sheet {

std::optional<BagContents> read_bags(const base::Value* bags) {
  if (!is_listish(bags)) return std::nullopt;
  BagContents contents;
  std::vector<const base::Value*> item_values;
  for (const base::Value* bag : read_list(bags)) {
    if (!bag->is_map()) continue;
    const std::int64_t size = read_whole_number(bag->get("size")).value_or(0);
    if (size > 0) contents.slots.total = saturating_add(contents.slots.total, size);
    std::vector<const base::Value*> items = read_list(bag->get("items"));
    // Used counts each entry read_list yields, whether or not collect_items later keeps it as an
    // item.
    contents.slots.used =
        saturating_add(contents.slots.used, static_cast<std::int64_t>(items.size()));
    item_values.insert(item_values.end(), items.begin(), items.end());
  }
  contents.items = collect_items(item_values);
  return contents;
}

base::Value bag_slots_to_value(const BagSlots& slots) {
  base::Map m;
  m.append("used", slots.used);
  m.append("total", slots.total);
  return base::Value(std::move(m));
}

}  // namespace quorvane::sheet
