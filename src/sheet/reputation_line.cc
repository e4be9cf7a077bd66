/*
 * Turns a character's saved reputation data into ranked lines. `read_reputation` accepts either a
 * list of entries that carry their own names or a map whose keys stand in for missing names. It
 * hands each entry to `read_line` and sorts the lines it keeps. `read_line` takes the rank from a
 * standing name or number and measures progress from the entry's value, min and max, using
 * subtraction that stops at the int64 ends. `reputation_line_to_value` turns a line back into a
 * map.
 */
#include "sheet/reputation_line.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "sheet/read_rules.h"

namespace quorvane::sheet {
namespace {

using base::Value;

// Rank 4 is the position of "Neutral" in STANDING_NAMES, counting from 1.
constexpr std::int64_t NEUTRAL = 4;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII letters are folded, so "EXALTED" matches "Exalted" while non-ASCII bytes
           // must match exactly.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// a − b, stopping at the type's ends: saved values come from a file anyone can edit.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  // Subtraction overflows upward only when `b` is negative and downward only when it is positive.
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::optional<ReputationLine> read_line(std::string name, const Value& entry) {
  if (!entry.is_map()) return std::nullopt;
  const Value* standing = entry.get("standing");
  // An entry with no standing member is dropped, and so is one whose standing is neither text nor
  // a readable number.
  if (standing == nullptr) return std::nullopt;
  ReputationLine line;
  line.name = std::move(name);
  if (standing->is_string()) {
    const base::String& text = standing->as_string();
    // A name that matches no standing keeps its text but ranks as Neutral.
    line.rank = NEUTRAL;
    for (std::size_t i = 0; i < STANDING_NAMES.size(); ++i) {
      if (equal_ignoring_ascii_case(text, STANDING_NAMES[i])) {
        // Indexes are zero-based and ranks start at 1, so "Friendly" at index 4 gives rank 5.
        line.rank = static_cast<std::int64_t>(i) + 1;
        break;
      }
    }
    line.standing = text;
  } else {
    const auto number = read_whole_number(standing);
    if (!number) return std::nullopt;
    // Out-of-range numbers are pulled into 1 to 8 before indexing, so 0 reads as Hated and 12 as
    // Exalted, and the standing text is the rank's name.
    line.rank = std::clamp<std::int64_t>(*number, 1, 8);
    line.standing = std::string(STANDING_NAMES[static_cast<std::size_t>(line.rank - 1)]);
  }
  // Missing or unreadable bounds count as 0. For example, value 3500 with min 3000 and max 9000
  // gives progress 500 in a width of 6000.
  const std::int64_t value = read_whole_number(entry.get("value")).value_or(0);
  const std::int64_t max = read_whole_number(entry.get("max")).value_or(0);
  const std::int64_t min = read_whole_number(entry.get("min")).value_or(0);
  const std::int64_t progress = saturating_sub(value, min);
  // Neutral lines with nothing earned are dropped. Other ranks are kept even at zero progress, and
  // negative progress is shown as 0.
  if (line.rank == NEUTRAL && progress <= 0) return std::nullopt;
  line.value = std::max<std::int64_t>(progress, 0);
  line.max = std::max<std::int64_t>(saturating_sub(max, min), 0);
  return line;
}

}  // namespace

std::vector<ReputationLine> read_reputation(const Value* reputation) {
  std::vector<ReputationLine> lines;
  auto add = [&](std::string name, const Value& entry) {
    if (auto line = read_line(std::move(name), entry)) lines.push_back(std::move(*line));
  };
  if (reputation != nullptr && reputation->is_list()) {
    for (const Value& entry : reputation->as_list()) {
      // List entries are skipped unless their name still has text after trimming.
      if (auto name = read_trimmed_text(entry.get("name"))) add(std::move(*name), entry);
    }
  } else if (reputation != nullptr && reputation->is_map()) {
    for (const base::Map::Entry* entry : entries_in_key_order(reputation->as_map())) {
      // A map entry's own trimmed name wins over its key; the key is used unchanged.
      add(read_trimmed_text(entry->second.get("name")).value_or(std::string(entry->first)),
          entry->second);
    }
  }
  // The sort is stable, so lines equal in rank, value and name keep the order in which they were
  // read.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const ReputationLine& a, const ReputationLine& b) {
                     if (a.rank != b.rank) return a.rank > b.rank;
                     if (a.value != b.value) return a.value > b.value;
                     return a.name < b.name;
                   });
  return lines;
}

Value reputation_line_to_value(const ReputationLine& line) {
  base::Map m;
  m.append("name", line.name);
  m.append("standing", line.standing);
  m.append("rank", line.rank);
  m.append("value", line.value);
  m.append("max", line.max);
  return Value(std::move(m));
}

}  // namespace quorvane::sheet
