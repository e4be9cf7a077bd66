/*
 * Reads a character's mail into a count of letters, the money that can be taken and the items, and
 * turns that summary into a reply object.
 */
#include "sheet/mail_summary.h"

#include <utility>

#include "sheet/read_rules.h"

namespace quorvane::sheet {

using base::Value;

std::optional<MailSummary> read_mail(const Value* mail) {
  if (!is_listish(mail)) return std::nullopt;
  std::vector<const Value*> letters;
  if (mail->is_list()) {
    for (const Value& letter : mail->as_list()) letters.push_back(&letter);
  } else {
    letters = read_list(mail->get("letters"));
  }
  MailSummary summary;
  std::vector<const Value*> item_values;
  for (const Value* letter : letters) {
    // Entries that are not maps are skipped and are not counted as letters.
    if (!letter->is_map()) continue;
    summary.letters = saturating_add(summary.letters, std::int64_t{1});
    const std::int64_t cod = read_whole_number(letter->get("cod")).value_or(0);
    const std::int64_t money = read_whole_number(letter->get("money")).value_or(0);
    // Money is counted only from letters without cash on delivery: cod 50 with money 100 adds
    // nothing, while cod 0 with money 100 adds 100.
    if (cod == 0 && money > 0) summary.money = saturating_add(summary.money, money);
    std::vector<const Value*> items = read_list(letter->get("items"));
    item_values.insert(item_values.end(), items.begin(), items.end());
  }
  // The items of every letter are gathered first and then collected in one pass.
  summary.items = collect_items(item_values);
  return summary;
}

Value mail_summary_to_value(const MailSummary& mail) {
  base::List items;
  items.reserve(mail.items.size());
  for (const SheetItem& item : mail.items) items.push_back(sheet_item_to_value(item));
  base::Map m;
  m.append("letters", mail.letters);
  m.append("money", mail.money);
  m.append("items", std::move(items));
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
