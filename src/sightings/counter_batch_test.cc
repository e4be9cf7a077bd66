/*
 * Runs take_counter_batch over batch bodies parsed from JSON and checks both the answer and that
 * the side list gains exactly the one batch on TakeOut.
 */
#include "sightings/counter_batch.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace quorvane::sightings {
namespace {

using base::Value;

Batch batch_of(const char* body_json) {
  auto body = base::parse_json(body_json);
  EXPECT_TRUE(body);
  // A body that fails to parse fails the check and becomes a default Value; the one checkpoint and
  // the time only make the batch whole.
  return Batch{body ? std::move(*body) : Value(), {{"npc|1", Value("00ff")}}, 1700000000};
}

TEST(TakeCounterBatch, TakesOutBatchesWithCounterFacts) {
  struct Case {
    const char* body;
    bool taken;
  };
  // Kinds match exactly: "Loot", a numeric kind, a bare string and "kills" without "k" all keep
  // the batch, as do facts given as a map and a body that is a list.
  const Case cases[] = {
      {R"({"facts":[{"k":"npc","npc":1},{"k":"trophy_pending","npc":2}]})", false},
      {R"({"facts":[{"k":"npc","npc":1},{"k":"loot","from":"o","id":3}]})", true},
      {R"({"facts":[{"k":"boss_loot"}]})", true},
      {R"({"facts":[{"k":"encounter"}]})", true},
      {R"({"facts":[{"k":"kill_xp"}]})", true},
      {R"({"facts":[{"k":"trophy_pending","npc":2,"kills":null}]})", true},
      {R"({"facts":[{"k":"Loot"},{"k":5},"loot",{"kills":1}]})", false},
      {R"({"facts":{"1":{"k":"loot"}}})", false},
      {R"([{"k":"loot"}])", false},
      {R"({"facts":[]})", false},
  };
  for (const auto& c : cases) {
    std::vector<Batch> side;
    const Batch batch = batch_of(c.body);
    EXPECT_EQ(take_counter_batch(batch, side), c.taken ? BatchFate::TakeOut : BatchFate::Keep)
        << c.body;
    ASSERT_EQ(side.size(), c.taken ? 1u : 0u) << c.body;
    if (c.taken) {
      EXPECT_EQ(side[0], batch);
    }
  }
}

}  // namespace
}  // namespace quorvane::sightings
