#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/value.h"
#include "sheet/sheet_item.h"

namespace quorvane::sheet {

struct MailSummary {
  std::int64_t letters = 0;
  std::int64_t money = 0;  // copper the player can take without paying
  std::vector<SheetItem> items;
  bool operator==(const MailSummary&) const = default;
};

// A character's `mail`: a list of letters, or a map with a `letters` list. Nothing when it is
// neither a list nor a map. Money of cash-on-delivery letters is not counted.
std::optional<MailSummary> read_mail(const base::Value* mail);

// {"letters","money","items"}
base::Value mail_summary_to_value(const MailSummary& mail);

}  // namespace quorvane::sheet
