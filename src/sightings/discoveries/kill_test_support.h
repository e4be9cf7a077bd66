#pragma once

// Test helpers: readable kill counters, and counters read from a small Lua fixture.

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "luasv/luasv.h"
#include "sightings/discoveries/kill_counters.h"
#include "sightings/discoveries/kill_walk.h"

namespace quorvane::sightings {

// {448: 12 "Hogger", 299: 3} {"Defias Thug": 4}
inline void PrintTo(const KillCounters& counters, std::ostream* os) {
  *os << '{';
  for (const auto& [id, entry] : counters.ids) {
    *os << ' ' << id << ": " << entry.count;
    if (entry.name) *os << " \"" << *entry.name << '"';
  }
  *os << " } {";
  for (const auto& [name, count] : counters.names) *os << " \"" << name << "\": " << count;
  *os << " }";
}

namespace testing {

struct IdCount {
  std::uint32_t id;
  std::uint32_t count;
  const char* name = nullptr;
};

inline KillCounters counters(
    std::initializer_list<IdCount> ids,
    std::initializer_list<std::pair<const char*, std::uint32_t>> names = {}) {
  KillCounters out;
  for (const IdCount& entry : ids) {
    out.ids[entry.id] = {entry.count,
                         entry.name ? std::optional<std::string>(entry.name) : std::nullopt};
  }
  for (const auto& [name, count] : names) out.names[name] = count;
  return out;
}

// The counters the walk finds in a SavedVariables text, as if it were the file `stem`.lua.
inline KillCounters walk_lua(std::string_view lua, std::string_view stem = "addon") {
  auto document = luasv::parse_saved_variables(lua);
  EXPECT_TRUE(document.has_value()) << document.error();
  if (!document) return {};
  return kill_counters_of(*document, stem);
}

}  // namespace testing
}  // namespace quorvane::sightings
