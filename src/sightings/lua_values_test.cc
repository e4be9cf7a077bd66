/*
 * Table-driven checks of the helpers that turn values read from Lua saved variables into ids,
 * trimmed texts, list items, keyed entries and records. Each input is built from Lua source text
 * by the lua fixture, or directly as a base::Value.
 */
#include "sightings/lua_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "sightings/lua_fixture.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using test::lua;

// An id is an integer from 1 to 2147483647, or a decimal text of such a number with at most one
// leading plus sign and nothing around it. Floats (even integral ones), booleans, tables and
// out-of-range texts give no id.
TEST(PositiveId, IntegersAndDecimalTextsFromOneTo2147483647) {
  struct Case {
    const char* lua;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"7", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"12.0", std::nullopt},  // a float is never an id
      {"12.5", std::nullopt},
      {"\"12\"", 12},
      {"\"+7\"", 7},
      {"\"0\"", std::nullopt},
      {"\"-5\"", std::nullopt},
      {"\"2147483648\"", std::nullopt},
      {"\" 12\"", std::nullopt},
      {"\"12 \"", std::nullopt},
      {"\"12a\"", std::nullopt},
      {"\"+-7\"", std::nullopt},
      {"\"++7\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"true", std::nullopt},
      {"{ 12 }", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(positive_id(lua(c.lua)), c.id) << c.lua;
  // A default-constructed null value gives no id either.
  EXPECT_EQ(positive_id(Value()), std::nullopt);
}

// Blank or empty texts and values that are not text give nothing; any other text is trimmed and
// then cut to 200 code points.
TEST(ShortText, TrimsAndCutsByCodePoints) {
  EXPECT_EQ(short_text(lua("\"   \"")), std::nullopt);
  EXPECT_EQ(short_text(lua("\"\"")), std::nullopt);
  EXPECT_EQ(short_text(lua("12")), std::nullopt);
  // Everything around the name is trimmed away, including the tab and the newline.
  EXPECT_EQ(short_text(Value("\xc2\xa0 Elwynn\t\n\xe3\x80\x80")), "Elwynn");
  EXPECT_EQ(short_text(Value(std::string(250, 'a'))), std::string(200, 'a'));
  // 250 two-byte letters keep 200 of them: 400 bytes, never half a letter.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(short_text(Value(umlauts)), umlauts.substr(0, 400));
}

// Only GUIDs that start with the case-sensitive word Creature or Vehicle and have at least seven
// dash-separated fields give an id. The id is the sixth field, which must be a positive decimal
// number with no upper bound; extra fields after it are allowed.
TEST(NpcIdFromGuid, CreatureAndVehicleGuidsOfSevenFields) {
  struct Case {
    const char* guid;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"Creature-0-4378-0-12-3100-00004B1C2A", 3100},
      {"Vehicle-0-1-2-3-99-0000", 99},
      {"Creature-0-1-2-3-99-a-b-c", 99},
      {"Creature-0-1-2-3-99999999999-x", 99999999999},  // no upper bound
      {"Player-0-1-2-3-99-0000", std::nullopt},
      {"creature-0-1-2-3-99-0000", std::nullopt},
      {"Creature-0-1-2-3-99", std::nullopt},  // six fields
      {"Creature-0-1-2-3-9a-0000", std::nullopt},
      {"Creature-0-1-2-3-0-0000", std::nullopt},
      {"Creature-0-1-2-3--0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(npc_id_from_guid(Value(c.guid)), c.id) << c.guid;
  // A number is never read as a GUID.
  EXPECT_EQ(npc_id_from_guid(Value(3100)), std::nullopt);
}

// Items are numbered from 1, so index 0 and indices past the end give null. A table whose integer
// keys are not consecutive reads as a map and still answers by key.
TEST(LuaListItem, ListsAndNumberedMaps) {
  const Value pair = lua("{ 5, 6 }");
  ASSERT_NE(lua_list_item(pair, 2), nullptr);
  EXPECT_EQ(*lua_list_item(pair, 2), Value(6));
  EXPECT_EQ(lua_list_item(pair, 3), nullptr);
  EXPECT_EQ(lua_list_item(pair, 0), nullptr);
  const Value numbered = lua("{ [1] = \"one\", [3] = \"three\" }");
  ASSERT_TRUE(numbered.is_map());
  ASSERT_NE(lua_list_item(numbered, 1), nullptr);
  EXPECT_EQ(*lua_list_item(numbered, 1), Value("one"));
  EXPECT_EQ(lua_list_item(numbered, 2), nullptr);
  EXPECT_EQ(lua_list_item(Value("text"), 1), nullptr);
}

// Each entry comes with its key as text. List items are numbered from 1, and map keys come in the
// map's order, which is byte order here, so "10" sorts before "2". Scalars and null give no
// entries.
TEST(ValueStrings, ListsNumberFromOneMapsKeepKeyOrder) {
  auto render = [](const Value& v) {
    std::string out;
    for (const auto& [key, item] : value_strings(v)) out += key + "=" + base::to_json(*item) + ";";
    return out;
  };
  EXPECT_EQ(render(lua("{ \"a\", 2.5 }")), "1=\"a\";2=2.5;");
  EXPECT_EQ(render(lua("{ b = 1, a = true, [10] = 3, [2] = 4 }")), "10=3;2=4;a=true;b=1;");
  EXPECT_EQ(render(lua("5")), "");
  EXPECT_EQ(render(Value()), "");
}

// Only the map's own null members go: a null inside a nested list stays, and a value that is not a
// map gives null.
TEST(DropNulls, KeepsEverythingButNullMembers) {
  Value record(base::Map{{"a", Value(1)}, {"b", Value()}, {"c", Value(base::List{Value()})}});
  EXPECT_EQ(base::to_json(drop_nulls(record)), R"({"a":1,"c":[null]})");
  EXPECT_TRUE(drop_nulls(Value(base::List{Value(1)})).is_null());
}

// The limit counts code points of the appended text. A limit of 3 over "a", a three-byte code
// point, "b" and a four-byte code point appends the first three, which is five bytes. A limit of 0
// appends nothing.
TEST(PushLimitedText, NeverSplitsACodePoint) {
  std::string target = ">";
  push_limited_text(target,
                    "a\xe2\x82\xac"
                    "b\xf0\x9f\x98\x80",
                    3);
  EXPECT_EQ(target,
            ">a\xe2\x82\xac"
            "b");
  push_limited_text(target, "xyz", 0);
  EXPECT_EQ(target,
            ">a\xe2\x82\xac"
            "b");
  push_limited_text(target, "\xf0\x9f\x98\x80", 5);
  EXPECT_EQ(target,
            ">a\xe2\x82\xac"
            "b\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace quorvane::sightings
