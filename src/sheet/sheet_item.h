#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace quorvane::sheet {

// One item as the pages show it, in bags, the bank or mail.
struct SheetItem {
  std::optional<std::int64_t> id;
  std::string name;
  std::int64_t count = 1;  // at least 1
  // The game's quality number, 0 (poor) to 7 (heirloom); a quality given directly in the data is
  // kept as it is, unchecked.
  std::optional<std::int64_t> quality;
  bool operator==(const SheetItem&) const = default;
};

// An item value is either the item's link (a string) or a map with `name`, `link`, `q`, `count`
// and `id`. Answers nothing when the value names no item.
std::optional<SheetItem> read_item(const base::Value& value);

// The items among `values`, equal ones (same name bytes and same quality) merged into the first
// with their counts added, then ordered by quality descending (no quality counts as 1) and by
// name bytes; the order is stable.
std::vector<SheetItem> collect_items(const std::vector<const base::Value*>& values);

// {"id","name","count","quality"}
base::Value sheet_item_to_value(const SheetItem& item);

}  // namespace quorvane::sheet
