#pragma once

#include <cstddef>
#include <string_view>

#include "base/value.h"
#include "luasv/luasv.h"
#include "sightings/discoveries/kill_counters.h"

// The heuristic that finds kill counts in arbitrary saved data: tables whose entries are creature
// ids or names mapped to whole numbers, told apart from look-alikes (loot counts, prices,
// settings) by the words of the table's path and by record fields named like kill counts.
//
// The data is hostile, so the walk is bounded: it examines at most `budget` tables in all, never
// goes below depth 8, looks at each table's entries once when it examines the table and once more
// from its parent, and judges each path element once, when it is added.
namespace quorvane::sightings {

// What the elements of a table's path (file name, variable name, keys; all lower case) hold:
// the two facts the walk needs, kept instead of the elements themselves.
struct KillPath {
  bool kill_word = false;
  bool noise_word = false;

  // The path with one more element, given in lower case.
  KillPath with(std::string_view lower_element) const;
};

// Tables examined per file, shared by all of its variables.
inline constexpr std::size_t KILL_TABLE_BUDGET = 400'000;

// Walks `value`, found at `path` and `depth`, adding accepted tables to `out`; each table
// examined takes one from `budget`.
void find_kill_counters(const base::Value& value, const KillPath& path, unsigned depth,
                        std::size_t& budget, KillCounters& out);

// Every global variable of one file in name order, each at the path (lower-case file name
// without its extension, lower-case variable name), with one budget for the whole file.
KillCounters kill_counters_of(const luasv::SavedVariablesDocument& document,
                              std::string_view file_stem);

}  // namespace quorvane::sightings
