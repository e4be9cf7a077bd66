#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/value.h"
#include "sheet/sheet_item.h"

namespace quorvane::sheet {

struct BagSlots {
  std::int64_t used = 0;
  std::int64_t total = 0;
  bool operator==(const BagSlots&) const = default;
};

struct BagContents {
  BagSlots slots;
  std::vector<SheetItem> items;  // all bags' items, merged and ordered as `collect_items` does
};

// A character's `bags`: nothing unless it is a list or a map. Each bag that is a map adds its
// `size` to the total and its number of item entries to the used slots.
std::optional<BagContents> read_bags(const base::Value* bags);

// {"used","total"}
base::Value bag_slots_to_value(const BagSlots& slots);

}  // namespace quorvane::sheet
