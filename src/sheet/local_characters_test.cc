/*
 * Checks how account databases become the character list. summaries_of orders by newest saved
 * time, then by name in byte order, then by key; it keeps a character found in two accounts twice,
 * in account order; it skips entries that are not maps; and it gives the same result when a long
 * list is split among threads. load_characters runs against a temporary game folder and a cache
 * fixture. Those tests cover the files count, the last load error, the sample flag, the add-on
 * info, reuse of the cached summary list until a file is saved again, arena chunks being handed
 * back, and the JSON replies.
 */
#include "sheet/local_characters.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/value_arena.h"
#include "base/warm_memory.h"
#include "sheet/read_rules.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::CacheFixture;
using testing::GameFolder;
using testing::lua;
using testing::shared;

// Keys of plain summaries in list order, so that an expected order can be written as strings; the
// overload below does the same for summary objects.
std::vector<std::string> keys_of(const std::vector<CharacterSummary>& list) {
  std::vector<std::string> keys;
  for (const auto& s : list) keys.push_back(s.key);
  return keys;
}

// The keys of a list of summary objects; "?" for an element without one.
std::vector<std::string> keys_of(const base::List& list) {
  std::vector<std::string> keys;
  for (const Value& v : list) keys.emplace_back(v.get_string("key") ? *v.get_string("key") : "?");
  return keys;
}

TEST(SummariesOf, OrderAndWhatCounts) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::uint64_t>> databases;  // Lua text, file time
    std::vector<std::string> keys;
  };
  // In the first case all three characters share file time 100 and have no seen time, so their
  // names decide by bytes: "Aelin" (k3), then "Brom" (k2), then "aelin" (k1), because every
  // capital sorts before every small letter. In the second case neither character has a seen time,
  // and the database with file time 200 puts z first whatever its name.
  const Case cases[] = {
      {"same second: names by bytes",
       {{R"({ characters = { k1 = { identity = { name = "aelin" } },
                             k2 = { identity = { name = "Brom" } },
                             k3 = { identity = { name = "Aelin" } } } })",
         100}},
       {"k3", "k2", "k1"}},
      {"newer saved time first whatever the name",
       {{R"({ characters = { a = { identity = { name = "Aaron" } } } })", 100},
        {R"({ characters = { z = { identity = { name = "Zed" } } } })", 200}},
       {"z", "a"}},
      {"characters as a list, an empty table, non-map entries",
       {{R"({ characters = { { identity = { name = "L" } } } })", 100},
        {R"({ characters = {} })", 100},
        {R"({ characters = { bad = "text", good = {} } })", 100},
        {R"("not a database")", 100}},
       {"good"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<wow::LoadedDb> dbs;
    // In the last case only "good" remains. A characters table written as a Lua array, an empty
    // table and a plain string give no character entries, "bad" is text rather than a map, and an
    // empty table as a character still counts.
    for (const auto& [text, time] : c.databases) dbs.push_back({shared(lua(text)), time});
    EXPECT_EQ(keys_of(summaries_of(dbs)), c.keys);
  }
}

TEST(SummariesOf, SameCharacterInTwoAccountsKeepsAccountOrder) {
  const auto summaries = summaries_of({
      {shared(lua(R"({ characters = { same = { identity = { name = "Twin" }, first = 1 } } })")),
       100},
      {shared(lua(R"({ characters = { same = { identity = { name = "Twin" }, second = 1 } } })")),
       100},
  });
  // Both entries have key "same", name "Twin" and file time 100, so nothing separates them and
  // account order stays; the sorted section names show which account each came from.
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].sections, (std::vector<std::string>{"first", "identity"}));
  EXPECT_EQ(summaries[1].sections, (std::vector<std::string>{"identity", "second"}));
}

TEST(SummariesOf, LongListsSortLikeShortOnes) {
  // Beyond twenty characters the order must still be newest first, then name, then input order.
  std::string lua_text = "{ characters = {";
  // Keys c100 to c129 all have three digits, so their byte order is their input order. i % 2
  // alternates two names and i % 3 gives three seen times, so many neighbours tie on time and on
  // name and fall through to the key.
  for (int i = 0; i < 30; ++i) {
    lua_text += "c" + std::to_string(100 + i) + " = { identity = { name = \"" +
                (i % 2 == 0 ? "Even" : "Odd") +
                "\" }, seen = { _last = " + std::to_string(1'600'000'000 + (i % 3)) + " } },";
  }
  lua_text += "} }";
  const auto summaries = summaries_of({{shared(lua(lua_text)), 1'700'000'000}});
  ASSERT_EQ(summaries.size(), 30u);
  for (std::size_t i = 1; i < summaries.size(); ++i) {
    const auto& a = summaries[i - 1];
    const auto& b = summaries[i];
    ASSERT_TRUE(
        a.saved_at > b.saved_at ||
        (a.saved_at == b.saved_at && (a.name < b.name || (a.name == b.name && a.key < b.key))))
        << a.key << " before " << b.key;
  }
}

TEST(SummariesOf, LongListsAreSummarisedWhole) {
  // Lists long enough to be shared among threads give what summarising one by one gives: every
  // character once, entries that are not characters left out, across both databases.
  std::vector<wow::LoadedDb> dbs;
  // Entries with i % 97 == 5 are text: eight of the 701 (5, 102, …, 684) and four of the 333. That
  // leaves 1022 characters, and 1022 / 128 allows up to seven threads of at most ceil(1022 / 7) =
  // 146 each.
  for (int count : {701, 333}) {
    std::string lua_text = "{ characters = {";
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      lua_text += i % 97 == 5
                      ? "x" + n + " = \"not a character\","
                      : "c" + n + " = { identity = { name = \"N" + n +
                            "\" }, seen = { _last = " + std::to_string(1'600'000'000 + i % 7) +
                            " } },";
    }
    dbs.emplace_back(shared(lua(lua_text + "} }")), 1'700'000'000 + count);
  }
  // The expected list repeats the steps of summaries_of one at a time: each database's map entries
  // in key order, summarised with that database's file time, then sorted once.
  std::vector<CharacterSummary> one_by_one;
  for (const wow::LoadedDb& db : dbs) {
    for (const auto* entry : entries_in_key_order(*db.database->get_map("characters"))) {
      if (entry->second.is_map()) {
        one_by_one.push_back(character_summary(entry->first, entry->second, db.mtime_secs));
      }
    }
  }
  sort_summaries(one_by_one);
  ASSERT_EQ(one_by_one.size(), 701u + 333u - 8u - 4u);
  EXPECT_EQ(summaries_of(dbs), one_by_one);
}

TEST(LocalCharactersJson, NoFolder) {
  CacheFixture f;
  // With no folder the defaults stay as they are; the characters pointer still holds its empty
  // list, so the reply shows [] rather than null.
  const LocalCharacters list = load_characters(f.cache, std::nullopt);
  EXPECT_EQ(serialize_local_characters(list),
            R"({"folder":null,"files":0,"characters":[],"problem":null,"sample":false,)"
            R"("addon":null})");
}

TEST(LoadCharacters, ReadsEveryAccount) {
  GameFolder game;
  game.install_addon();
  game.write_saved("Bravo", R"(ZelvikDB = { sample = true, characters = {
      two = { identity = { name = "Two" } }, one = { identity = { name = "One" } } } })");
  game.write_saved("Alpha", R"(ZelvikDB = { characters = {
      three = { identity = { name = "Three" }, seen = { _last = 1000000001 } } } })");
  CacheFixture f;
  const LocalCharacters list = load_characters(f.cache, game.path().string());
  EXPECT_EQ(list.folder, game.path().string());
  // Both accounts' files parsed, and sample is set because Bravo's database carries sample = true.
  EXPECT_EQ(list.files, 2u);
  EXPECT_EQ(list.problem, std::nullopt);
  EXPECT_TRUE(list.sample);
  EXPECT_EQ(list.addon, (wow::AddonInfo{true, "1.4.2"}));
  // one and two have no seen time and rank by the file time of files just written, ahead of
  // three's seen time of 1000000001; between them, "One" sorts before "Two" by bytes.
  EXPECT_EQ(keys_of(*list.characters), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(LoadCharacters, FailedFilesAndSampleRule) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> accounts;  // account, Zelvik.lua text
    std::uint64_t files;
    std::size_t characters;
    std::optional<std::string> problem;
    bool sample;
  };
  // A file that fails to parse is reported with this fixed text, and that text stays the problem
  // even when another file loads.
  const std::string unreadable(wow::ZELVIK_DATA_UNREADABLE);
  const Case cases[] = {
      {"no Zelvik.lua at all", {}, 0, 0, std::nullopt, false},
      {"the only file is broken", {{"A", "ZelvikDB = {"}}, 0, 0, unreadable, false},
      {"a broken file beside a good one",
       {{"A", "ZelvikDB = { characters = { x = {} } }"}, {"B", "ZelvikDB = ;"}},
       1,
       1,
       unreadable,
       false},
      {"sample as text does not count",
       {{"A", R"(ZelvikDB = { sample = "true", characters = { x = {} } })"}},
       1,
       1,
       std::nullopt,
       false},
      {"no ZelvikDB global loads as null", {{"A", "Other = 1"}}, 1, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    for (const auto& [account, text] : c.accounts) game.write_saved(account, text);
    CacheFixture f;
    const LocalCharacters list = load_characters(f.cache, game.path().string());
    // A file whose ZelvikDB global is missing still counts as loaded; a broken file is left out of
    // files.
    EXPECT_EQ(list.files, c.files);
    EXPECT_EQ(list.characters->size(), c.characters);
    EXPECT_EQ(list.problem, c.problem);
    EXPECT_EQ(list.sample, c.sample);
    // None of these folders has the add-on installed, yet addon is filled because a folder was
    // given.
    EXPECT_EQ(list.addon, (wow::AddonInfo{false, std::nullopt}));
  }
}

// The names in the list, in its order.
std::vector<std::string> names_of(const base::List& list) {
  std::vector<std::string> names;
  for (const Value& v : list)
    names.emplace_back(v.get_string("name") ? *v.get_string("name") : "?");
  return names;
}

TEST(LoadCharacters, SummariesAreBuiltOnceUntilAFileIsReadAgain) {
  GameFolder game;
  game.write_saved("A", R"(ZelvikDB = { characters = {
      a = { identity = { name = "Ann" }, seen = { _last = 1000000002 } } } })");
  game.write_saved("B", R"(ZelvikDB = { characters = {
      b = { identity = { name = "Bob" }, seen = { _last = 1000000001 } } } })");
  CacheFixture f;
  const auto first = load_characters(f.cache, game.path().string()).characters;
  // Ann's seen time, 1000000002, is newer than Bob's, 1000000001.
  EXPECT_EQ(names_of(*first), (std::vector<std::string>{"Ann", "Bob"}));
  // With no file changed, the second load hands back the very same list object, not an equal copy.
  EXPECT_EQ(load_characters(f.cache, game.path().string()).characters.get(), first.get());

  // The second account's file is saved again: the list is built again, with the new data.
  game.write_saved("B", R"(ZelvikDB = { characters = {
      b = { identity = { name = "Bobby" }, seen = { _last = 1000000003 } } } })");
  const auto changed = load_characters(f.cache, game.path().string()).characters;
  // Bobby's new seen time, 1000000003, now puts B's character first.
  EXPECT_EQ(names_of(*changed), (std::vector<std::string>{"Bobby", "Ann"}));
  // The caller's pointer keeps the first list alive after the cache has moved on.
  EXPECT_EQ(names_of(*first), (std::vector<std::string>{"Ann", "Bob"}));  // still whole
}

TEST(SummaryValues, DatabasesFromElsewhereAreSummarisedAsTheyAre) {
  const std::vector<wow::LoadedDb> dbs = {
      {shared(lua(R"({ characters = { x = { identity = { name = "X" } } } })")), 100},
      {shared(lua(R"({ characters = { y = { identity = { name = "Y" } } } })")), 200},
  };
  // These databases were made here, not loaded through the cache, so a fresh list is built; y's
  // file time of 200 puts it ahead of x.
  const auto values = summary_values(dbs);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ(keys_of(*values), (std::vector<std::string>{"y", "x"}));
  // A cached object and the JSON of a plain summary must agree byte for byte.
  EXPECT_EQ(base::to_json((*values)[0]), serialize_character_summary(summaries_of(dbs)[0]));
}

// The list and each reply made from it take their memory from chunks of their own; dropping them
// hands every chunk back, so nothing made while they were built (a lazily made pattern, a
// scratch text) stays behind in one.
TEST(SummaryValues, TheListAndItsReplyGiveTheirMemoryBackWhenDropped) {
  const std::string character = R"( = {
      identity = { fullName = "Thrall-Ragefire", class = "Shaman", race = "Orc" },
      progress = { level = 60, zone = "Orgrimmar", xp = 100, xpMax = 2000 },
      seen = { _last = 1700000000 },
      professions = { { name = "Mining", rank = 300, max = 300 } },
      questLog = { { title = "Tusks of the long road", objectives = { "1/2", "2/2" } } },
      bags = { { size = 16, items = { "|h[A]|h", 5 } } } },
)";
  std::string characters;
  for (int i = 0; i < 300; ++i) characters += "c" + std::to_string(i) + character;
  GameFolder game;
  game.write_saved("A", "ZelvikDB = { characters = {\n" + characters + "} }");
  // Warm memory is handed back first, so that leftover chunks from earlier work do not raise the
  // baseline count.
  base::give_back_warm_memory();
  const std::size_t before = base::ValueArena::chunks_mapped();
  CacheFixture f;
  std::optional<LocalCharacters> list = load_characters(f.cache, game.path().string());
  ASSERT_EQ(list->characters->size(), 300u);
  const std::size_t with_list = base::ValueArena::chunks_mapped();

  std::optional<Value> reply = local_characters_to_value(*list);
  // The reply copies the list inside an arena of its own, sized 300 × 2048 bytes, so it maps
  // chunks beyond the list's.
  EXPECT_GT(base::ValueArena::chunks_mapped(), with_list);
  const base::List& listed = *reply->get_list("characters");
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed, *list->characters);
  reply.reset();
  // Dropping the reply returns exactly the chunks it took.
  EXPECT_EQ(base::ValueArena::chunks_mapped(), with_list);

  // The cache holds the list (and the database it was read from) until the cache goes.
  list.reset();
  // The cache entry still holds the list and the parsed database, so releasing the caller's copy
  // is not enough.
  EXPECT_GT(base::ValueArena::chunks_mapped(), before);
  f.cache.entries.clear();
  base::give_back_warm_memory();
  EXPECT_EQ(base::ValueArena::chunks_mapped(), before);
}

TEST(LoadCharacters, MissingFolderJson) {
  CacheFixture f;
  // A path that does not exist still passes path_from_text. So folder is echoed and addon reports
  // not installed with a null version, while files stays 0 and problem stays null.
  const LocalCharacters list = load_characters(f.cache, "/nonexistent/quorvane/game");
  EXPECT_EQ(serialize_local_characters(list),
            R"({"folder":"/nonexistent/quorvane/game","files":0,"characters":[],)"
            R"("problem":null,"sample":false,"addon":{"installed":false,"version":null}})");
}

}  // namespace
}  // namespace quorvane::sheet
