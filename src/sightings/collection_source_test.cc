/*
 * Tests `collection_source`: which entries count as collected trophies, that the smallest 20000
 * ids are kept, and that the install, region and characters come from the stream, ranked and cut
 * to 50.
 */
#include "sightings/collection_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "sightings/lua_fixture.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using test::lua;

SightingStream current_stream() {
  SightingStream stream;
  stream.id = "0123456789abcdef";
  // Region 3 is an integer, so it should be carried into the source.
  stream.client = lua(R"({ region = 3, locale = "enUS" })");
  return stream;
}

std::vector<std::int64_t> trophies_of(const Value& collector_db) {
  return collection_source(collector_db, current_stream()).trophies;
}

TEST(CollectionSource, Trophies) {
  struct Case {
    const char* db;
    std::vector<std::int64_t> expected;
  };
  // Case 1: list positions give ids 1 to 3. Case 2: only table values with valid keys count, so
  // true at 42 and keys such as "+9" are dropped. Case 3: non-table entries at positions 2 and 3
  // are skipped. A "collected" that is not a table, or is missing, gives no ids.
  const Case cases[] = {
      {R"({ collected = { {}, { 1 }, { a = 1 } } })", {1, 2, 3}},
      {R"({ collected = { [42] = true, [7] = {}, [3] = { x = 1 }, [0] = {}, [-4] = {},
                          [2147483648] = {}, [2147483647] = {}, ["+9"] = {}, ["09"] = {},
                          ["9x"] = {}, [" 8"] = {}, [1.5] = {}, n = {} } })",
       {3, 7, 9, 2147483647}},
      {R"({ collected = { {}, "text", 5, {} } })", {1, 4}},
      {R"({ collected = "all" })", {}},
      {R"({ pending = { [5] = { kills = 1 } } })", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(trophies_of(lua(c.db)), c.expected) << c.db;
}

TEST(CollectionSource, KeepsTheSmallest20000Ids) {
  base::Map collected;
  // Inserted from 25000 down to 1, so only sorting brings ids 1 to 20000 to the front.
  for (std::int64_t id = 25000; id >= 1; --id) collected.append(std::to_string(id), base::Map{});
  collected.sort_by_key();
  base::Map db;
  db.append("collected", Value(std::move(collected)));
  const std::vector<std::int64_t> ids = trophies_of(Value(std::move(db)));
  ASSERT_EQ(ids.size(), 20000u);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(i + 1));
}

TEST(CollectionSource, InstallRegionAndCharacters) {
  SightingStream stream = current_stream();
  auto character = [](const char* key, std::optional<int> level) {
    base::Map c;
    c.append("faction", Value("Horde"));
    c.append("key", Value(key));
    if (level) c.append("level", Value(*level));
    c.append("name", Value("N"));
    return Value(std::move(c));
  };
  stream.characters = {character("d", std::nullopt), character("c", 10),
                       character("b", 60),           character("a", 10),
                       character("e", std::nullopt), character("f", 1)};
  CollectionSource source = collection_source(lua("{}"), stream);
  EXPECT_EQ(source.install, "0123456789abcdef");
  EXPECT_EQ(source.region, std::optional<std::int64_t>(3));
  EXPECT_TRUE(source.trophies.empty());
  std::string order;
  for (const auto& c : source.characters) order += *c.get_string("key");
  // b (level 60) comes first, then a and c (level 10) by key, then f (level 1), then d and e (no
  // level) by key.
  EXPECT_EQ(order, "bacfde");

  std::vector<CharacterRecord> many = stream.characters.records();
  // The 60 extra characters at level 2 rank above f and the characters without a level. With 66 in
  // all, the list is cut to 50.
  for (int i = 0; i < 60; ++i) many.push_back(character("z", 2));
  stream.characters = std::move(many);
  // 3.0 is not an integer, so the region is left unset.
  stream.client = lua(R"({ region = 3.0 })");
  source = collection_source(lua("{}"), stream);
  EXPECT_EQ(source.characters.size(), 50u);
  EXPECT_EQ(*source.characters.front().get_string("key"), "b");
  EXPECT_EQ(source.region, std::nullopt);
}

}  // namespace
}  // namespace quorvane::sightings
