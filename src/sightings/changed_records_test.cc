/*
 * Tests `changed_records` and `checkpointed_records`: keyless records are dropped, and records
 * sharing a key are merged at the first one's place. Records whose stored checkpoint matches are
 * held back, and merging many duplicates stays fast. Checkpointed records can be compared again as
 * the stored checkpoints change, without making any further digest.
 */
#include "sightings/changed_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "base/json.h"
#include "sightings/digest.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// On input that is not a JSON list, the failure is recorded and an empty list is returned, so the
// test goes on.
base::List records(const char* json_list) {
  auto v = base::parse_json(json_list);
  EXPECT_TRUE(v && v->is_list()) << json_list;
  return v && v->is_list() ? std::move(v->as_list()) : base::List{};
}

std::string render(const std::vector<ChangedRecord>& changed) {
  std::string out;
  // One line per record: the key, a space, then the record's JSON.
  for (const auto& c : changed) out += c.key + " " + base::to_json(c.record) + "\n";
  return out;
}

TEST(ChangedRecords, SkipsRecordsWithoutKeysAndMergesDuplicatesInPlace) {
  const auto input = records(R"([
    {"k":"item","item":1,"name":"a"},
    {"k":"npc","npc":1,"map":2,"x":1.5,"y":0.5},
    {"k":"vendor","npc":7,"item":8,"price":10},
    {"k":"nothing"},
    {"k":"item","item":1,"name":"b","quality":3,"seen_by":"C-1"},
    {"k":"item","item":2}
  ])");
  // The two "item|1" records merge at the first one's place: "b" replaces "a", "quality" and
  // "seen_by" are added, and the members come out sorted. Records that were not merged keep their
  // own member order, as "vendor" shows.
  const auto changed = changed_records(input, nullptr);
  EXPECT_EQ(render(changed),
            "item|1 {\"item\":1,\"k\":\"item\",\"name\":\"b\",\"quality\":3,\"seen_by\":\"C-1\"}\n"
            "vendor|7|8 {\"k\":\"vendor\",\"npc\":7,\"item\":8,\"price\":10}\n"
            "item|2 {\"k\":\"item\",\"item\":2}\n");
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].checkpoint, Value(record_digest(changed[0].record)));
  EXPECT_TRUE(changed[0].record.as_map().sorted());
  // An unmerged record's checkpoint is the digest of the record exactly as gathered.
  EXPECT_EQ(changed[1].checkpoint, Value(json_digest(input[2])));
}

TEST(ChangedRecords, StoredCheckpointsHoldBackUnchangedRecords) {
  const auto first = records(R"([{"k":"item","item":1,"name":"a","seen_by":"A"},
                                 {"k":"item","item":2,"name":"b"},
                                 {"k":"item","item":3,"name":"c"}])");
  Checkpoints stored;
  for (const auto& c : changed_records(first, nullptr)) stored[c.key] = c.checkpoint;
  // Same type and value only: the digest as a number, or another text, does not match.
  stored["item|3"] = Value(12);

  const auto second = records(R"([{"k":"item","item":1,"name":"a","seen_by":"B"},
                                  {"k":"item","item":2,"name":"b2"},
                                  {"k":"item","item":3,"name":"c"},
                                  {"k":"item","item":4}])");
  // "item|1" differs only in "seen_by" and is held back, so its checkpoint does not depend on that
  // member. "item|2" changed, "item|3" has a mismatched checkpoint and "item|4" is new.
  EXPECT_EQ(render(changed_records(second, &stored)),
            "item|2 {\"k\":\"item\",\"item\":2,\"name\":\"b2\"}\n"
            "item|3 {\"k\":\"item\",\"item\":3,\"name\":\"c\"}\n"
            "item|4 {\"k\":\"item\",\"item\":4}\n");
  Checkpoints empty;
  // An empty store acts like none: all four records are answered.
  EXPECT_EQ(changed_records(second, &empty).size(), 4u);
}

TEST(ChangedRecords, ManyRecordsSharingAKeyMergeInLinearTime) {
  // Each record brings a member of its own: the merged record holds them all, in key order.
  std::vector<Value> input;
  // All 50,000 records share the key "item|1" and each adds its own member. The merged record
  // holds 50,000 + 2 members, and a merge that grew with the square of the count would make this
  // test very slow.
  constexpr int N = 50'000;
  for (int i = 0; i < N; ++i) {
    input.push_back(Value(base::Map{
        {"item", Value(1)}, {"k", Value("item")}, {"m" + std::to_string(N - i), Value(i)}}));
  }
  const auto changed = changed_records(input, nullptr);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].record.as_map().size(), static_cast<std::size_t>(N) + 2);
  EXPECT_TRUE(changed[0].record.as_map().sorted());
}

// Checkpointed once, the records are compared again as the stored checkpoints change after
// that (a record accepted, an older checkpoint put back, one forgotten): each answer is what a
// fresh `changed_records` gives, and no record is digested again.
TEST(ChangedRecords, CheckpointedRecordsMeetCheckpointsThatChangedSince) {
  const auto input = records(R"([{"k":"item","item":1,"name":"a"},
                                 {"k":"nothing"},
                                 {"k":"item","item":2,"name":"b","seen_by":"A"},
                                 {"k":"item","item":1,"quality":3},
                                 {"k":"item","item":3}])");
  const std::uint64_t before = record_digests_made();
  const auto checkpointed = checkpointed_records(input);
  // Three digests: the keyless record makes none, and the two "item|1" records are merged into
  // one.
  EXPECT_EQ(record_digests_made() - before, 3u);
  ASSERT_EQ(checkpointed.size(), 3u);
  EXPECT_EQ(base::to_json(checkpointed[0].record()),
            R"({"item":1,"k":"item","name":"a","quality":3})");

  Checkpoints stored;
  struct Step {
    const char* name;
    std::function<void(Checkpoints&)> change;
  } steps[] = {
      {"nothing stored", [](Checkpoints&) {}},
      {"all accepted",
       [&](Checkpoints& c) {
         for (const auto& r : checkpointed) c[r.key] = r.checkpoint;
       }},
      {"an older checkpoint put back", [](Checkpoints& c) { c["item|1"] = Value("0123456789abcdef"); }},
      {"one forgotten", [](Checkpoints& c) { c.erase("item|3"); }},
      {"the older one replaced by the present one",
       [&](Checkpoints& c) { c["item|1"] = checkpointed[0].checkpoint; }},
  };
  for (const Step& step : steps) {
    step.change(stored);
    const std::uint64_t at = record_digests_made();
    const auto again = changed_records(checkpointed, &stored);
    // Comparing checkpointed records never digests anything.
    EXPECT_EQ(record_digests_made(), at) << step.name;
    EXPECT_EQ(again, changed_records(input, &stored)) << step.name;
  }
  // After the last step, "item|1" and "item|2" match their stored checkpoints, and "item|3" alone
  // is missing, so it is the only one answered.
  EXPECT_EQ(render(changed_records(checkpointed, &stored)), "item|3 {\"k\":\"item\",\"item\":3}\n");
}

}  // namespace
}  // namespace quorvane::sightings
