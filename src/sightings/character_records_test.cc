/*
 * Table-driven tests for `character_record` and `client_facts` on values built from Lua text. They
 * check trimming and cutting of texts, range checks on integers, the faction rule and the members
 * that are left out.
 */
#include "sightings/character_records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "sightings/lua_fixture.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using test::lua;

std::string record_json(std::string_view key, const Value& table, const Value& level) {
  // Fixes the name, class 7, race 2 and the ruleset " PvE ", and gives "none" when no record is
  // made.
  auto record = character_record(key, "Thrall", table, level, Value(7), Value(2), Value(" PvE "));
  return record ? base::to_json(*record) : "none";
}

TEST(CharacterRecord, Cases) {
  // The empty "surname" produces no surname member, and " Warsong " is trimmed to "Warsong".
  const Value horde = lua(R"({ faction = "Horde", guild = "  Warsong ", surname = "" })");
  struct Case {
    std::string key;
    Value table;
    Value level;
    std::string expected;
  };
  // A level of 0, 40000 or 60.0 only drops "level" and the record is still made. A blank key, a
  // faction of the wrong case, an unknown or missing faction, or a table that is only a string
  // each give no record.
  const Case cases[] = {
      {" Thrall-Realm ", horde, Value(60),
       R"({"class":7,"faction":"Horde","guild":"Warsong","key":"Thrall-Realm","level":60,)"
       R"("name":"Thrall","race":2,"ruleset":"PvE"})"},
      {"k", horde, Value(0),
       R"({"class":7,"faction":"Horde","guild":"Warsong","key":"k","name":"Thrall","race":2,)"
       R"("ruleset":"PvE"})"},
      {"k", horde, Value(40000),
       R"({"class":7,"faction":"Horde","guild":"Warsong","key":"k","name":"Thrall","race":2,)"
       R"("ruleset":"PvE"})"},
      {"k", horde, Value(60.0),
       R"({"class":7,"faction":"Horde","guild":"Warsong","key":"k","name":"Thrall","race":2,)"
       R"("ruleset":"PvE"})"},
      {"   ", horde, Value(60), "none"},
      {"k", lua(R"({ faction = "horde" })"), Value(60), "none"},
      {"k", lua(R"({ faction = "Neutral" })"), Value(60), "none"},
      {"k", lua("{}"), Value(60), "none"},
      {"k", Value("Horde"), Value(60), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_json(c.key, c.table, c.level), c.expected) << c.key;
}

TEST(CharacterRecord, KeyAndNameAreCut) {
  // The 100-character key is cut to 80 and the 50-character name to 40. Empty values for level,
  // class, race and ruleset leave only "faction", "key" and "name".
  auto record =
      character_record(std::string(100, 'k'), std::string(50, 'n'),
                       lua(R"({ faction = "Alliance" })"), Value(), Value(), Value(), Value());
  ASSERT_TRUE(record);
  EXPECT_EQ(*record->get_string("key"), std::string(80, 'k'));
  EXPECT_EQ(*record->get_string("name"), std::string(40, 'n'));
  EXPECT_EQ(base::to_json(*record), R"({"faction":"Alliance","key":")" + std::string(80, 'k') +
                                        R"(","name":")" + std::string(40, 'n') + "\"}");
}

TEST(ClientFacts, Cases) {
  struct Case {
    const char* lua;
    const char* expected;
  };
  // In case 1, a blank "version" falls back to "gameVersion". In case 2, a text build keeps its
  // spaces and region 1.5 is dropped. In case 3, a float build and a numeric locale are dropped
  // but region -2 stays. Inputs that are not string-keyed tables give {}.
  const Case cases[] = {
      {R"({ build = 11305, version = "   ", gameVersion = "1.15.2", locale = "enUS",
            region = 3, ruleset = "Hardcore" })",
       R"({"build":"11305","locale":"enUS","region":3,"ruleset":"Hardcore","version":"1.15.2"})"},
      {R"({ build = " 11305 ", version = " 1.15.3 ", gameVersion = "1.15.2", region = 1.5 })",
       R"({"build":" 11305 ","version":"1.15.3"})"},
      {R"({ build = 1.5, region = -2, locale = 5 })", R"({"region":-2})"},
      {"\"client\"", "{}"},
      {"{ 1, 2 }", "{}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::to_json(client_facts(lua(c.lua))), c.expected) << c.lua;
}

}  // namespace
}  // namespace quorvane::sightings
