#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value.h"

namespace quorvane::sheet {

struct ProfessionLine {
  std::string name;
  std::int64_t rank = 0;
  std::int64_t max = 0;
  bool operator==(const ProfessionLine&) const = default;
};

// The lines of a character's `professions`, in their order; elements without a name are skipped.
std::vector<ProfessionLine> read_professions(const base::Value* professions);

// {"name","rank","max"}
base::Value profession_line_to_value(const ProfessionLine& line);

}  // namespace quorvane::sheet
