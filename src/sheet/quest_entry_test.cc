/*
 * Checks how objective text is judged by its last have/need pair, how quest logs are read
 * (trimming, dropped entries and completion rules), and the key order of the JSON reply.
 */
#include "sheet/quest_entry.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::lua;

TEST(ObjectiveText, LastHaveNeedPairDecides) {
  struct Case {
    const char* text;
    bool done;
  };
  // "/8" has no digits before the slash, so nothing matches. "0/0" and "12/3" are done, because
  // the text rule needs only have >= need.
  const Case cases[] = {
      {"Boars slain: 3/8 (1/1)", true},
      {"Boars slain: 8/8 (0/1)", false},
      {"3 / 8", false},
      {"8 / 8", true},
      {"0/0", true},
      {"12/3", true},
      {"Talk to the innkeeper", false},
      {"/8", false},
      {"3\u00a0/\u30008", false},  // Unicode spaces
      {"8\u00a0/\u30008", true},
      {"\u0663/\u0668", false},           // Arabic-Indic digits match but don't read: 0/1
      {"1/1 then \u0663/\u0668", false},  // ...and still count as the last match
      {"99999999999999999999/5", false},  // an unreadable have counts as 0
      {"7/99999999999999999999", true},   // an unreadable need counts as 1
  };
  for (const Case& c : cases) EXPECT_EQ(objective_text_done(c.text), c.done) << c.text;
}

TEST(ReadQuests, EntriesObjectivesAndCompletion) {
  // The first quest's level 12.0 reads as 12, and its title and zone are trimmed. Of its seven
  // objectives, the blank-text map, the blank string and the number 7 are dropped.
  const Value log = lua(R"({
    { title = " Boars ", level = 12.0, zone = " Elwynn ", objectives = {
        "  Boars slain: 3/8 (1/1)  ",
        { text = "Tusks", have = 2, need = 2 },
        { text = "Claws", have = 1, need = 2, done = 1 },
        { text = "Zero need", have = 0, need = 0 },
        { text = "   " },
        "   ",
        7,
    } },
    { title = "Mixed", objectives = { "1/1", "0/1" } },
    { title = "Mixed but marked", complete = 2, objectives = { "1/1", "0/1" } },
    { title = "Marked false", complete = 0, objectives = { "1/1" } },
    { title = "No objectives", objectives = {} },
    { title = "   ", objectives = { "1/1" } },
    "not a quest",
  })");
  const std::vector<QuestEntry> quests = read_quests(&log);
  // Five quests remain: the one with a blank title and the plain string are dropped.
  ASSERT_EQ(quests.size(), 5u);

  // "Zero need" stays not done, so the first quest is not complete although its other three
  // objectives are done.
  EXPECT_EQ(quests[0], (QuestEntry{"Boars",
                                   12,
                                   "Elwynn",
                                   false,
                                   {{"Boars slain: 3/8 (1/1)", true},
                                    {"Tusks", true},
                                    {"Claws", true},
                                    {"Zero need", false}}}));
  struct Completion {
    std::string title;
    bool complete;
  };
  // Mixed has one undone objective, and a complete flag of 2 marks it complete anyway. With
  // complete = 0 the objectives decide, and "1/1" passes. An empty objective list is never
  // complete.
  const Completion expected[] = {{"Mixed", false},
                                 {"Mixed but marked", true},
                                 {"Marked false", true},
                                 {"No objectives", false}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(quests[i + 1].title, expected[i].title);
    EXPECT_EQ(quests[i + 1].complete, expected[i].complete) << expected[i].title;
  }
}

TEST(ReadQuests, MapLogReadsValuesInKeyOrder) {
  // A log given as a map is read in key order, a before b, and a plain string gives no quests.
  const Value log = lua(R"({ b = { title = "Second" }, a = { title = "First" } })");
  const auto quests = read_quests(&log);
  ASSERT_EQ(quests.size(), 2u);
  EXPECT_EQ(quests[0].title, "First");
  const Value text("log");
  EXPECT_TRUE(read_quests(&text).empty());
}

TEST(QuestEntryJson, KeysInOrder) {
  const QuestEntry entry{"Boars", std::nullopt, "Elwynn", true, {{"3/3", true}}};
  EXPECT_EQ(base::to_json(quest_entry_to_value(entry)),
            R"({"title":"Boars","level":null,"zone":"Elwynn","complete":true,)"
            R"("objectives":[{"text":"3/3","done":true}]})");
}

}  // namespace
}  // namespace quorvane::sheet
