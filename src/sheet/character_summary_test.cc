/*
 * Tests the summary and its JSON for a non-map value and for a full character given as Lua table
 * text. It also runs table-driven cases for the field rules and for the choice of saved time,
 * checks the sort order, and checks the clamp of a saved time beyond the signed range. Every case
 * uses one fixed file time as the fallback.
 */
#include "sheet/character_summary.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::lua;

// Later than EARLIEST_SAVED_AT and well below the integer limits, so both the fallback and the
// one-hour allowance can be tested around it.
constexpr std::uint64_t FILE_TIME = 1'700'000'000;

// A string rather than a map: every optional stays empty and the saved time is the file time.
TEST(CharacterSummary, NonMapCharacterGivesDefaults) {
  const CharacterSummary s = character_summary("k", Value("oops"), FILE_TIME);
  EXPECT_EQ(s.name, "Unknown");
  EXPECT_EQ(s.saved_at, FILE_TIME);
  EXPECT_FALSE(s.hardcore);
  EXPECT_TRUE(s.sections.empty());
  EXPECT_TRUE(s.professions.empty());
  EXPECT_TRUE(s.quests.empty());
  EXPECT_EQ(s.bag_slots, std::nullopt);
  // Every one of the 22 keys is present and in the fixed order. The absent ones are null, and
  // hardcore is false rather than null.
  EXPECT_EQ(serialize_character_summary(s),
            R"({"key":"k","name":"Unknown","level":null,"class":null,"race":null,"sex":null,)"
            R"("faction":null,"guild":null,"zone":null,"subzone":null,"money":null,"xp":null,)"
            R"("xpMax":null,"rested":null,"hardcore":false,"played":null,"savedAt":1700000000,)"
            R"("sections":[],"itemLevel":null,"professions":[],"quests":[],"bagSlots":null})");
}

// The private members guid, battleTag, marketKey and seen are present so the test can check they
// stay out of the sections.
TEST(CharacterSummary, FullCharacterJson) {
  const Value c = lua(R"({
    identity = { fullName = "Thrall-Ragefire", name = "Thrall", class = "Shaman", race = "Orc",
                 sex = 2, faction = "Horde", guild = "Earthen Ring", hardcore = true },
    progress = { level = 60, zone = "Orgrimmar", subzone = "", xp = 100, xpMax = 2000,
                 rested = 1500 },
    money = 123456,
    played = { total = 86400 },
    seen = { _last = 1700000100 },
    gear = { itemLevel = 61.5 },
    professions = { { name = "Mining", rank = 300, max = 300.4 }, { rank = 5 } },
    questLog = { { title = "Tusks", objectives = { "2/2" } } },
    bags = { { size = 16, items = { "|h[A]|h", "|h[A]|h", 5 } }, "not a bag" },
    guid = "Player-1", battleTag = "x#1", marketKey = "m",
  })");
  // The empty subzone becomes null. The integer rested is written as 1500.0. The profession
  // without a name is dropped, and the max of 300.4 is written as 300. The quest whose objective
  // is "2/2" reads as complete. The three item entries count as three used slots, and the "not a
  // bag" entry is ignored. The last-seen time, 100 seconds after the file time, is kept.
  EXPECT_EQ(serialize_character_summary(character_summary("thrall", c, FILE_TIME)),
            R"({"key":"thrall","name":"Thrall-Ragefire","level":60,"class":"Shaman",)"
            R"("race":"Orc","sex":2,"faction":"Horde","guild":"Earthen Ring",)"
            R"("zone":"Orgrimmar","subzone":null,"money":123456,"xp":100,"xpMax":2000,)"
            R"("rested":1500.0,"hardcore":true,"played":86400,"savedAt":1700000100,)"
            R"("sections":["bags","gear","identity","money","played","professions",)"
            R"("progress","questLog"],"itemLevel":61.5,)"
            R"("professions":[{"name":"Mining","rank":300,"max":300}],)"
            R"("quests":[{"title":"Tusks","complete":true}],"bagSlots":{"used":3,"total":16}})");
}

TEST(CharacterSummary, FieldRules) {
  struct Case {
    const char* what;
    const char* lua;
    void (*check)(const CharacterSummary&);
  };
  // Each case names its rule for SCOPED_TRACE and checks only the fields that rule touches.
  const Case cases[] = {
      {"empty fullName falls back to name", R"({ identity = { fullName = "", name = "Jaina" } })",
       [](const CharacterSummary& s) { EXPECT_EQ(s.name, "Jaina"); }},
      {"text is not trimmed", R"({ identity = { name = " Jaina " } })",
       [](const CharacterSummary& s) { EXPECT_EQ(s.name, " Jaina "); }},
      {"float level is null", R"({ progress = { level = 60.0 } })",
       [](const CharacterSummary& s) { EXPECT_EQ(s.level, std::nullopt); }},
      {"numeric hardcore does not count", R"({ identity = { hardcore = 1 } })",
       [](const CharacterSummary& s) { EXPECT_FALSE(s.hardcore); }},
      {"bags as a string", R"({ bags = "none" })",
       [](const CharacterSummary& s) { EXPECT_EQ(s.bag_slots, std::nullopt); }},
      {"empty bags", R"({ bags = {} })",
       [](const CharacterSummary& s) {
         // A bags table with no bags gives a value of zero used and zero total, not an empty
         // optional.
         EXPECT_EQ(s.bag_slots, (BagSlots{0, 0}));
       }},
      {"bag sizes round and negatives count 0",
       R"({ bags = { { size = 15.5 }, { size = -4, items = { 1, 2 } }, { items = "x" } } })",
       [](const CharacterSummary& s) {
         // Size 15.5 counts as 16 and size -4 counts as 0, for a total of 16. The two items of the
         // second bag are the two used slots, and a string in place of items adds nothing.
         EXPECT_EQ(s.bag_slots, (BagSlots{2, 16}));
       }},
      {"bag total saturates",
       R"({ bags = { { size = 9223372036854775807 }, { size = 9223372036854775807 } } })",
       [](const CharacterSummary& s) {
         // Two int64-maximum sizes would overflow when added, so the total stops at the int64
         // maximum.
         EXPECT_EQ(s.bag_slots->total, std::numeric_limits<std::int64_t>::max());
       }},
      {"every private key is hidden",
       R"({ battleTag = 1, guid = 1, seen = 1, checked = 1, cleared = 1, bankCapture = 1,
            icon = 1, marketKey = 1, bank = 1, Seen = 1 })",
       [](const CharacterSummary& s) {
         // All eight private keys are hidden. "Seen" differs only in case and stays, and it sorts
         // before "bank" by bytes.
         EXPECT_EQ(s.sections, (std::vector<std::string>{"Seen", "bank"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(character_summary("k", lua(c.lua), FILE_TIME));
  }
}

TEST(CharacterSummary, SavedAt) {
  constexpr std::uint64_t F = FILE_TIME;
  struct Case {
    Value last;
    std::uint64_t file_time;
    std::uint64_t expected;
  };
  // Each case gives the last-seen value, the file time and the expected result: exactly EARLIEST
  // is rejected and one more is kept; the file time plus 3600 is kept and plus 3601 falls back; a
  // negative value, 1e300 and a numeric string all fall back.
  const Case cases[] = {
      {Value(1000000000), F, F},
      {Value(1000000001), F, 1000000001},
      {Value(static_cast<long>(F + 3600)), F, F + 3600},
      {Value(static_cast<long>(F + 3601)), F, F},
      {Value(1700000050.9), F, 1700000050},  // truncated
      {Value(-5), F, F},
      {Value(1e300), F, F},
      {Value("1700000050"), F, F},
      // Near the top of the range the one-hour allowance must not wrap around to a small number.
      {Value(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::uint64_t>::max(),
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
      // Integers above the int64 range are kept exact as unsigned.
      {Value(std::numeric_limits<std::uint64_t>::max()), F, F},
      {Value(std::uint64_t{1} << 63), std::numeric_limits<std::uint64_t>::max(),
       std::uint64_t{1} << 63},
  };
  for (const Case& c : cases) {
    // Builds the character map directly, so the value can be any Value type, including unsigned
    // integers that Lua text could not express.
    base::Map seen;
    seen.append("_last", c.last);
    base::Map character;
    character.append("seen", Value(std::move(seen)));
    // The failure message prints the last-seen value as JSON to tell the cases apart.
    EXPECT_EQ(saved_at(Value(std::move(character)), c.file_time), c.expected)
        << base::to_json(c.last);
  }
}

TEST(SortSummaries, NewestFirstThenNameBytesStable) {
  auto summary = [](std::string key, std::string name, std::uint64_t saved) {
    CharacterSummary s;
    s.key = std::move(key);
    s.name = std::move(name);
    s.saved_at = saved;
    return s;
  };
  std::vector<CharacterSummary> list = {
      summary("1", "aelin", 100), summary("2", "Brom", 100),  summary("3", "Zed", 200),
      summary("4", "Aelin", 100), summary("5", "Aelin", 100), summary("6", "Ael", 100),
  };
  sort_summaries(list);
  std::vector<std::string> keys;
  for (const auto& s : list) keys.push_back(s.key);
  // "3" has the newest time. Among the others, ordered by name bytes, "Ael" precedes "Aelin",
  // which precedes "Brom" and then "aelin". The two entries named "Aelin" keep their input order,
  // 4 before 5.
  EXPECT_EQ(keys, (std::vector<std::string>{"3", "6", "4", "5", "2", "1"}));
}

// The uint64 maximum is written as the int64 maximum.
TEST(CharacterSummaryJson, SavedAtBeyondSignedRangeIsClamped) {
  CharacterSummary s;
  s.saved_at = std::numeric_limits<std::uint64_t>::max();
  EXPECT_NE(serialize_character_summary(s).find(R"("savedAt":9223372036854775807,)"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane::sheet
