/*
 * Reads a character's professions into named lines of rank and max, and turns each line into a
 * reply object.
 */
#include "sheet/profession_line.h"

#include <utility>

#include "sheet/read_rules.h"

namespace quorvane::sheet {

std::vector<ProfessionLine> read_professions(const base::Value* professions) {
  std::vector<ProfessionLine> lines;
  for (const base::Value* element : read_list(professions)) {
    if (!element->is_map()) continue;
    auto name = read_trimmed_text(element->get("name"));
    if (!name) continue;
    // A missing or unreadable rank or max reads as 0, and the line is still kept.
    lines.push_back({std::move(*name), read_whole_number(element->get("rank")).value_or(0),
                     read_whole_number(element->get("max")).value_or(0)});
  }
  return lines;
}

base::Value profession_line_to_value(const ProfessionLine& line) {
  base::Map m;
  m.append("name", line.name);
  m.append("rank", line.rank);
  m.append("max", line.max);
  return base::Value(std::move(m));
}

}  // namespace quorvane::sheet
