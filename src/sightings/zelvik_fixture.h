#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/value.h"
#include "sightings/lua_fixture.h"
#include "sightings/zelvik_extract.h"

namespace quorvane::sightings::test {

inline constexpr std::string_view STREAM_ID = "0123456789abcdef0123456789abcdef";

// The stream of a character add-on database written as Lua table text.
inline SightingStream zelvik_stream(std::string_view database) {
  return extract_sightings(lua(database), STREAM_ID);
}

inline std::string json_list(const std::vector<base::Value>& values) {
  return base::to_json(base::Value(base::List(values.begin(), values.end())));
}
inline std::string json_list(const CharacterList& values) {
  return json_list(values.records());
}

// One database and the facts it gives, as one compact JSON list: the text pins the records'
// order, their members' order and which numbers are floats.
struct ExtractCase {
  const char* name;
  const char* database;
  const char* facts;
};

inline void expect_facts(std::span<const ExtractCase> cases) {
  for (const ExtractCase& c : cases) {
    EXPECT_EQ(json_list(zelvik_stream(c.database).facts), c.facts) << c.name;
  }
}

}  // namespace quorvane::sightings::test
