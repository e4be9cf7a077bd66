/*
 * Checks sightings_table_streams on Lua sightings tables parsed by the lua fixture. Each test
 * writes table text, reads its streams and compares records, characters, client facts and seq,
 * mostly through their JSON. The cases pin down which entries and characters survive, how a fact's
 * "c" becomes a "seen_by" member, and what makes a table's version, id and seq acceptable. They
 * also check that the streams of one table share their id, seq and one character list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "sightings/lua_fixture.h"
#include "sightings/read_sightings.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using test::lua;

// Sixteen characters, the shortest id length the version cases below still accept.
constexpr const char* ID = "0123456789abcdef";

// A sightings table with one character keyed " Thrall-Realm " and the given facts.
std::string table_with_facts(const std::string& facts) {
  // Besides the padded key, the characters hold one with no name and one of faction "Neutral",
  // which the seen_by cases use to show that neither gives a record; v, id and seq are valid, so
  // the table yields one stream.
  return std::string(R"({ v = 1, id = ")") + ID + R"(", seq = 7,
    characters = {
      [" Thrall-Realm "] = { name = "Thrall", faction = "Horde", level = 60 },
      ["Nameless-Realm"] = { faction = "Horde" },
      ["Neutral-Realm"] = { name = "Neutral", faction = "Neutral" },
    },
    facts = )" +
         facts + " }";
}

TEST(SightingsTable, RecordsComeThroughUnchanged) {
  const std::string record = R"({ k = "vendor", npc = 3100, item = 2589, x = 1.0, y = 0.25,
      price = { copper = 12, stack = { 1, 5, 20 } }, name = "  Keeper  ", ["1"] = true,
      extra = { deep = { deeper = { "a", { b = -3 } } } } })";
  // The record is the "d" of the only facts entry, with no "c", so nothing may be added to it.
  auto streams = sightings_table_streams(lua(table_with_facts("{ { d = " + record + " } }")));
  ASSERT_EQ(streams.size(), 1u);
  ASSERT_EQ(streams[0].facts.size(), 1u);
  // Equal to a fresh parse of the same text: the padding in "name", the numeric-looking key "1"
  // and the deep nesting all survive.
  EXPECT_EQ(streams[0].facts[0], lua(record));
  // Floats stay floats and every member stays where key order puts it.
  EXPECT_EQ(base::to_json(streams[0].facts[0]),
            R"({"1":true,"extra":{"deep":{"deeper":["a",{"b":-3}]}},"item":2589,"k":"vendor",)"
            R"("name":"  Keeper  ","npc":3100,"price":{"copper":12,"stack":[1,5,20]},"x":1.0,)"
            R"("y":0.25})");
}

TEST(SightingsTable, SeenByFollowsTheFactsCharacter) {
  struct Case {
    const char* entry;
    const char* seen_by;  // nullptr: no "seen_by"
  };
  // A "c" naming a known character overwrites any "seen_by" with that key. An unknown or padded
  // "c" leaves the record's own "seen_by" or none, and without "c" the record's own stays. A
  // number for both gives no text "seen_by".
  const Case cases[] = {
      // "c" is compared with the record's trimmed key, not the raw table key.
      {R"({ d = { k = "item", item = 1 }, c = "Thrall-Realm" })", "Thrall-Realm"},
      {R"({ d = { k = "item", item = 1, seen_by = "Other" }, c = "Thrall-Realm" })",
       "Thrall-Realm"},
      {R"({ d = { k = "item", item = 1 }, c = "Jaina-Realm" })", nullptr},
      {R"({ d = { k = "item", item = 1, seen_by = "Other" }, c = "Jaina-Realm" })", "Other"},
      {R"({ d = { k = "item", item = 1, seen_by = "Other" } })", "Other"},
      {R"({ d = { k = "item", item = 1 }, c = " Thrall-Realm " })", nullptr},
      // Characters without a name or a faction give no record, so no key to match.
      {R"({ d = { k = "item", item = 1 }, c = "Nameless-Realm" })", nullptr},
      {R"({ d = { k = "item", item = 1 }, c = "Neutral-Realm" })", nullptr},
      {R"({ d = { k = "item", item = 1, seen_by = 5 }, c = 5 })", nullptr},
  };
  for (const Case& c : cases) {
    auto streams =
        sightings_table_streams(lua(table_with_facts(std::string("{ ") + c.entry + " }")));
    ASSERT_EQ(streams.size(), 1u) << c.entry;
    ASSERT_EQ(streams[0].facts.size(), 1u) << c.entry;
    const SightingRecord& record = streams[0].facts[0];
    // A nullptr expectation demands that no text sits under "seen_by", whatever else the record
    // holds.
    const base::String* seen_by = record.get_string("seen_by");
    if (c.seen_by == nullptr) {
      EXPECT_EQ(seen_by, nullptr) << c.entry;
    } else {
      ASSERT_NE(seen_by, nullptr) << c.entry;
      EXPECT_EQ(*seen_by, c.seen_by) << c.entry;
    }
    // The added member takes its place in key order.
    EXPECT_TRUE(record.as_map().sorted()) << c.entry;
  }
  // Here "seen_by" must land between "npc" and "x", and the record must be exactly the entry's "d"
  // plus that member.
  auto streams = sightings_table_streams(
      lua(table_with_facts(R"({ { d = { k = "npc", npc = 1, x = 0.5 }, c = "Thrall-Realm" } })")));
  ASSERT_EQ(streams.size(), 1u);
  const SightingRecord& record = streams[0].facts.at(0);
  EXPECT_EQ(base::to_json(record), R"({"k":"npc","npc":1,"seen_by":"Thrall-Realm","x":0.5})");
  // A file holds hundreds of thousands of records: the added member must not leave each of them
  // with a member list grown to twice its size.
  EXPECT_EQ(record.as_map().capacity(), record.as_map().size());
}

TEST(SightingsTable, SkipsEntriesThatAreNoRecordOfAKnownKind) {
  // Only the first and the last entry are kept: each is a "d" map whose "k" is exactly a known
  // kind. A missing "d", a list or text as "d", a kind differing in case or by a trailing space, a
  // numeric or absent "k", and a bare string entry are all dropped.
  auto streams = sightings_table_streams(lua(table_with_facts(R"({
      { d = { k = "item", item = 1 } },
      { c = "Thrall-Realm" },
      { d = { { k = "item" } } },
      { d = { k = "Item", item = 2 } },
      { d = { k = "item ", item = 3 } },
      { d = { k = 5, item = 4 } },
      { d = { item = 5 } },
      { d = "item" },
      "loose text",
      { d = { k = "quest_objectives", quest = 6 } },
    })")));
  ASSERT_EQ(streams.size(), 1u);
  std::vector<std::string> kept;
  for (const auto& record : streams[0].facts) kept.push_back(base::to_json(record));
  EXPECT_EQ(kept, (std::vector<std::string>{R"({"item":1,"k":"item"})",
                                            R"({"k":"quest_objectives","quest":6})"}));
}

TEST(SightingsTable, OlderEntriesComeFirstAndShareIdSeqAndCharacters) {
  // Two older entries and the table's own facts give three streams: the older ones first, in list
  // order, and the table's own last.
  auto streams = sightings_table_streams(lua(std::string(R"({ v = 1, id = ")") + ID + R"(",
      seq = 7,
      characters = { ["Thrall-Realm"] = { name = "Thrall", faction = "Horde" } },
      client = { build = 3, locale = "deDE" },
      facts = { { d = { k = "item", item = 3 } } },
      older = {
        { client = { build = 1 }, facts = { { d = { k = "item", item = 1 } } } },
        { client = { build = 2 }, facts = { { d = { k = "item", item = 21 } },
                                            { d = { k = "item", item = 22 } } } },
      } })"));
  ASSERT_EQ(streams.size(), 3u);
  // Client builds come out as text, and the table's locale is not carried into the older clients.
  const char* builds[] = {R"({"build":"1"})", R"({"build":"2"})",
                          R"({"build":"3","locale":"deDE"})"};
  const std::size_t facts[] = {1, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const SightingStream& s = streams[i];
    EXPECT_EQ(s.id, ID);
    EXPECT_EQ(s.seq, std::optional<std::uint64_t>(7));
    EXPECT_EQ(s.source, "quorvane");
    EXPECT_FALSE(s.discovery);
    ASSERT_EQ(s.characters.size(), 1u);
    EXPECT_EQ(base::to_json(s.characters[0]),
              R"({"faction":"Horde","key":"Thrall-Realm","name":"Thrall"})");
    EXPECT_EQ(base::to_json(s.client), builds[i]) << i;
    EXPECT_EQ(s.facts.size(), facts[i]) << i;
  }
  // The last stream holds the table's own facts, item 3.
  EXPECT_EQ(*streams[2].facts[0].get("item"), Value(3));
}

TEST(SightingsTable, VersionIdAndSeq) {
  struct Case {
    const char* head;
    const char* expected;  // "none" for no stream, else the one stream's seq or "-"
  };
  // A stream needs v to be the integer 1 and id to be a text of 16 to 64 digits and lower-case
  // letters a to f. Seq is kept only as a non-negative integer; a float, text, negative or missing
  // seq still gives a stream, but one without seq.
  const Case cases[] = {
      {R"(v = 1, id = "0123456789abcdef", seq = 7)", "7"},
      {R"(v = 1, id = "0123456789abcdef", seq = 0)", "0"},
      {R"(v = 1, id = "0123456789abcdef", seq = -1)", "-"},
      {R"(v = 1, id = "0123456789abcdef", seq = 7.0)", "-"},
      {R"(v = 1, id = "0123456789abcdef", seq = "7")", "-"},
      {R"(v = 1, id = "0123456789abcdef")", "-"},
      {R"(v = 1, id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")", "-"},
      {R"(v = 1, id = "0123456789abcde")", "none"},
      {R"(v = 1, id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0")",
       "none"},
      {R"(v = 1, id = "0123456789ABCDEF")", "none"},
      {R"(v = 1, id = "0123456789abcdeg")", "none"},
      {R"(v = 1, id = 1234567890123456)", "none"},
      {R"(v = 2, id = "0123456789abcdef")", "none"},
      {R"(v = 1.0, id = "0123456789abcdef")", "none"},
      {R"(v = "1", id = "0123456789abcdef")", "none"},
      {R"(id = "0123456789abcdef")", "none"},
  };
  for (const Case& c : cases) {
    auto streams = sightings_table_streams(lua(std::string("{ ") + c.head + " }"));
    std::string got = "none";
    // The stream count maps to text: "none", the seq, "-" for a stream without seq, or "many".
    if (streams.size() == 1) got = streams[0].seq ? std::to_string(*streams[0].seq) : "-";
    if (streams.size() > 1) got = "many";
    EXPECT_EQ(got, c.expected) << c.head;
  }
  // A value that is not a table gives no stream.
  EXPECT_TRUE(sightings_table_streams(Value("table")).empty());
}

TEST(SightingsTable, CharactersInKeyOrderWithTheirRecords) {
  // Expected: characters sorted by key, each given its "key", names trimmed, and C and D dropped
  // for a blank name and a non-table value. A's float level, and B's class and blank surname, are
  // absent from the output.
  auto streams = sightings_table_streams(lua(std::string(R"({ v = 1, id = ")") + ID + R"(",
      characters = {
        ["B-Realm"] = { name = " Bo ", faction = "Alliance", level = 12, class = 40000,
                        race = 1, ruleset = "PvP", guild = "G", surname = "  " },
        ["A-Realm"] = { name = "Al", faction = "Horde", level = 60.0 },
        ["C-Realm"] = { name = "   ", faction = "Horde" },
        ["D-Realm"] = "Dee",
      } })"));
  ASSERT_EQ(streams.size(), 1u);
  std::vector<std::string> characters;
  for (const auto& c : streams[0].characters) characters.push_back(base::to_json(c));
  EXPECT_EQ(characters,
            (std::vector<std::string>{
                R"({"faction":"Horde","key":"A-Realm","name":"Al"})",
                R"({"faction":"Alliance","guild":"G","key":"B-Realm","level":12,"name":"Bo",)"
                R"("race":1,"ruleset":"PvP"})"}));
}

// Every older stream carries the table's characters; a file with thousands of both must not hold
// their product.
TEST(SightingsTable, TheStreamsOfATableShareOneCharacterList) {
  // Two hundred characters and two hundred empty older entries give 201 streams, and each must
  // reach all the characters through the same records list, compared by address.
  std::string table = std::string(R"({ v = 1, id = ")") + ID + R"(", characters = {)";
  for (int i = 0; i < 200; ++i) {
    table += "[\"C" + std::to_string(i) + R"(-Realm"] = { name = "N", faction = "Horde" },)";
  }
  table += "}, older = {";
  for (int i = 0; i < 200; ++i) table += "{ facts = {} },";
  table += "} }";
  const auto streams = sightings_table_streams(lua(table));
  ASSERT_EQ(streams.size(), 201u);
  for (const SightingStream& stream : streams) {
    ASSERT_EQ(stream.characters.size(), 200u);
    EXPECT_EQ(&stream.characters.records(), &streams.back().characters.records());
  }
}

}  // namespace
}  // namespace quorvane::sightings
