/*
 * Checks normalize_discoveries by rendering its result as text, one case at a time, and checks
 * that partition_discoveries keeps order on both sides. stream_of builds a stream from Lua source
 * with one listed character, and render prints each resulting stream as "D:" or "S:" followed by
 * the JSON of its facts on one line. The expected texts therefore show both which stream a record
 * lands in and its exact members.
 */
#include "sightings/discovery_split.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "sightings/lua_fixture.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// A stream from a Lua list of facts, with one listed character "Thrall-Realm".
SightingStream stream_of(const char* lua_facts, bool discovery = false) {
  // Fixed stream fields, so the field-copy test can compare the discovery stream against the
  // source stream.
  SightingStream s;
  s.seq = 4;
  s.id = "00ff00ff00ff00ff";
  s.source = "quorvane";
  s.discovery = discovery;
  // Only "Thrall-Realm" is listed, so a discovery record whose "seen_by" names anyone else loses
  // it.
  s.characters = {Value(base::Map{{"key", Value("Thrall-Realm")}, {"name", Value("Thrall")}})};
  s.client = Value(base::Map{{"build", Value("11305")}});
  const Value facts = test::lua(lua_facts);
  // Lua source that is not a list leaves the stream with no facts.
  if (facts.is_list()) s.facts.assign(facts.as_list().begin(), facts.as_list().end());
  return s;
}

// Each resulting stream as "D:" or "S:" (discovery or not) and its facts' JSON, one a line.
std::string render(const std::vector<SightingStream>& streams) {
  std::string out;
  for (const auto& s : streams) {
    out += s.discovery ? "D:" : "S:";
    // Facts print in map order, so the expected JSON lists keys alphabetically, as the sorted
    // records hold them.
    for (const auto& fact : s.facts) out += base::to_json(fact);
    out += "\n";
  }
  return out;
}

TEST(NormalizeDiscoveries, Cases) {
  struct Case {
    const char* facts;
    bool discovery;
    const char* expected;
  };
  // When there is a discovery stream its line comes first, and a bare "S:" line is the source
  // stream left with no facts. In the trophy case the stream already has the discovery flag, so
  // only one "D:" line is expected and "quest_done" is discarded. In the last case k = 5 and a
  // record with no "k" go to the source stream unchanged.
  const Case cases[] = {
      // Loot becomes drops: each item whose two counts are integers of at least 1.
      {R"({ { k = "loot", from = "object", id = 1234,
              items = { [6948] = { 1, 1 }, [6949] = { 1, 0 }, [6950] = { 2.0, 1 },
                        ["x"] = { 1, 1 } } } })",
       false, "D:{\"from\":\"object\",\"id\":1234,\"item\":6948,\"k\":\"drop\"}\nS:\n"},
      {R"({ { k = "loot", from = 17, id = 1234, items = { [6948] = { 1, 1 } } } })", false, "S:\n"},
      {R"({ { k = "loot", from = "npc", id = "1234", items = { { 1, 1 } } } })", false,
       "D:{\"from\":\"npc\",\"id\":1234,\"item\":1,\"k\":\"drop\"}\nS:\n"},
      {R"({ { k = "boss_loot", encounter = 663, item = 16800, n = 0 } })", false, "S:\n"},
      {R"({ { k = "boss_loot", encounter = 663, item = 16800, n = 2 } })", false,
       "D:{\"from\":\"encounter\",\"id\":663,\"item\":16800,\"k\":\"drop\"}\nS:\n"},
      // Npcs keep their listed members; "seen_by" stays only when it names a listed character.
      {R"({ { k = "npc", npc = 448, map = 1429, x = 0.5, y = 0.25, name = "Hogger",
              faction = "Hostile", seen_by = "Thrall-Realm" } })",
       false,
       "D:{\"k\":\"npc\",\"map\":1429,\"name\":\"Hogger\",\"npc\":448,\"seen_by\":\"Thrall-Realm\","
       "\"x\":0.5,\"y\":0.25}\nS:\n"},
      {R"({ { k = "npc", npc = 448, seen_by = "Jaina-Realm" } })", false,
       "D:{\"k\":\"npc\",\"npc\":448}\nS:\n"},
      // A trophy stream keeps its trophies without "kills"; a count below 1 drops the trophy.
      {R"({ { k = "trophy_pending", npc = 1, name = "Rare", zone = "Z", kills = 3, x = 0.1 },
            { k = "trophy_pending", npc = 2, kills = 0 },
            { k = "trophy_pending", npc = 3, kills = 1.0 },
            { k = "trophy_pending", npc = 4 },
            { k = "quest_done", quest = 5 } })",
       true,
       "D:{\"k\":\"trophy_pending\",\"name\":\"Rare\",\"npc\":1,\"zone\":\"Z\"}"
       "{\"k\":\"trophy_pending\",\"npc\":4}\n"},
      {R"({ { k = "quest_done", quest = 1, level = 5, seen_by = "Thrall-Realm" },
            { k = "vendor", npc = 2, item = 3, price = 10 } })",
       false,
       "S:{\"k\":\"quest_done\",\"level\":5,\"quest\":1,\"seen_by\":\"Thrall-Realm\"}"
       "{\"item\":3,\"k\":\"vendor\",\"npc\":2,\"price\":10}\n"},
      {R"({ { k = "kill_xp", npc = 1, xp = 5, n = 1 }, { k = "encounter", encounter = 1 } })",
       false, "S:\n"},
      {R"({ { k = "quest_spot", quest = 1, i = 1, map = 2, x = 0.5, y = 0.5 },
            { k = "npc", npc = 9, how = "target" } })",
       false,
       "D:{\"how\":\"target\",\"k\":\"npc\",\"npc\":9}\n"
       "S:{\"i\":1,\"k\":\"quest_spot\",\"map\":2,\"quest\":1,\"x\":0.5,\"y\":0.5}\n"},
      {R"({ { k = "item", item = 6948, name = "Hearthstone", quality = 1, lines = { "Use" },
              icon = "inv", seen_by = 5 },
            { k = "drop", from = "npc", id = 1, item = 2, chance = 0.5 },
            { k = 5, odd = true }, { nok = 1 } })",
       false,
       "D:{\"item\":6948,\"k\":\"item\",\"lines\":[\"Use\"],\"name\":\"Hearthstone\",\"quality\":1}"
       "{\"from\":\"npc\",\"id\":1,\"item\":2,\"k\":\"drop\"}\n"
       "S:{\"k\":5,\"odd\":true}{\"nok\":1}\n"},
  };
  // Each case runs on a fresh stream, and its Lua source is printed when the text differs.
  for (const auto& c : cases) {
    EXPECT_EQ(render(normalize_discoveries(stream_of(c.facts, c.discovery))), c.expected)
        << c.facts;
  }
}

// One npc fact in a plain stream gives two streams: the discovery stream first, then the emptied
// source stream, both with the same seq, id, source, characters and client.
TEST(NormalizeDiscoveries, DiscoveryStreamCopiesTheStreamsFields) {
  const auto streams = normalize_discoveries(stream_of(R"({ { k = "npc", npc = 1 } })"));
  ASSERT_EQ(streams.size(), 2u);
  const SightingStream& d = streams[0];
  const SightingStream& s = streams[1];
  EXPECT_TRUE(d.discovery);
  EXPECT_FALSE(s.discovery);
  EXPECT_EQ(d.seq, s.seq);
  EXPECT_EQ(d.id, s.id);
  EXPECT_EQ(d.source, s.source);
  EXPECT_EQ(d.characters, s.characters);
  EXPECT_EQ(d.client, s.client);
  // The npc record was rebuilt by reduced, so its map must come back sorted.
  EXPECT_TRUE(d.facts.front().as_map().sorted());
}

TEST(PartitionDiscoveries, KeepsOrderOnBothSides) {
  std::vector<Value> records;
  // "vendor" and "Npc", which differs only in case, must both land with the others.
  for (const char* k : {"npc", "vendor", "item", "Npc", "drop", "trophy_pending"}) {
    records.push_back(Value(base::Map{{"k", Value(k)}}));
  }
  // The records are copied into the call, since partition_discoveries takes its vector by value.
  auto [interest, others] = partition_discoveries(records);
  auto kinds = [](const std::vector<Value>& list) {
    std::string out;
    for (const auto& r : list) out += *r.get_string("k") + ",";
    return out;
  };
  // Each side keeps the input order.
  EXPECT_EQ(kinds(interest), "npc,item,drop,trophy_pending,");
  EXPECT_EQ(kinds(others), "vendor,Npc,");
}

}  // namespace
}  // namespace quorvane::sightings
