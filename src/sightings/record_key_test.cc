/*
 * Table-driven tests for coordinate_cell and record_key. Each case pairs an input with the
 * expected text, or with none, and a failing case prints its input.
 */
#include "sightings/record_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/json.h"

namespace quorvane::sightings {
namespace {

using base::Value;

// A text that fails to parse is reported as a test failure and yields a null Value, so the
// remaining cases still run.
Value json(const std::string& text) {
  auto v = base::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

TEST(CoordinateCell, Cases) {
  struct Case {
    Value value;
    std::int64_t cells;
    std::optional<std::string> cell;
  };
  // These cases cover the edges: 1.0 is capped into the last cell, an integer Value is accepted
  // like a float, and 1.0001, -0.1, a numeric string, null and NaN all give none.
  const Case cases[] = {
      {Value(1.0), 100, "99"},
      {Value(1.0), 50, "49"},
      {Value(1), 100, "99"},
      {Value(0), 100, "0"},
      {Value(0.0), 50, "0"},
      {Value(0.4567), 100, "45"},
      {Value(0.123), 50, "6"},
      {Value(0.999999), 100, "99"},
      {Value(1.0001), 100, std::nullopt},
      {Value(-0.1), 100, std::nullopt},
      {Value(2), 100, std::nullopt},
      {Value("0.5"), 100, std::nullopt},
      {Value(), 100, std::nullopt},
      {Value(std::nan("")), 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coordinate_cell(c.value, c.cells), c.cell)
        << base::to_json(c.value) << " " << c.cells;
  }
}

TEST(RecordKey, Cases) {
  const std::string long_text(250, 'n');
  struct Case {
    std::string record;
    std::optional<std::string> key;
  };
  // The first case traces as x 0.4567 → cell 45 and y 0.123 → 12.3 → cell 12. In the "area" case,
  // x 1.0 in 50 cells gives 49. The "trainer" case shows absent key fields as empty slots. The
  // "vendor" cases show that 12.0 keeps its float form and that null leaves a slot empty. The
  // "extra" member is ignored because it is not a key field.
  const Case cases[] = {
      {R"({"k":"npc","npc":1234,"map":1429,"x":0.4567,"y":0.123})", "npc|1234|1429|45|12"},
      {R"({"k":"area","map":1,"x":1.0,"y":0,"name":"Goldshire"})", "area|1|49|0|Goldshire"},
      {R"({"k":"npc","npc":1,"map":1,"x":1.0001,"y":0.5})", std::nullopt},
      {R"({"k":"npc","npc":1,"map":1,"x":-0.1,"y":0.5})", std::nullopt},
      {R"({"k":"npc","npc":1,"map":1,"x":"0.5","y":0.5})", std::nullopt},
      {R"({"k":"npc","npc":1,"map":1,"y":0.5})", std::nullopt},
      {R"({"k":"vendor","npc":"a|b","item":12})", "vendor|a/b|12"},
      {R"({"k":"vendor","npc":")" + long_text + R"(","item":12})",
       "vendor|" + std::string(200, 'n') + "|12"},
      {R"({"k":"vendor","npc":true,"item":12.0})", "vendor|true|12.0"},
      {R"({"k":"vendor","npc":[1,{"a":2}],"item":null})", R"(vendor|[1,{"a":2}]|)"},
      {R"({"k":"trainer","npc":5,"name":"Fireball"})", "trainer|5||Fireball|"},
      {R"({"k":"quest_start","quest":1,"by":"npc","id":2,"extra":9})", "quest_start|1|npc|2"},
      {R"({"k":"Npc","npc":1})", std::nullopt},
      {R"({"k":5})", std::nullopt},
      {R"({"npc":1})", std::nullopt},
      {R"(["npc"])", std::nullopt},
  };
  // The record text is printed with any mismatch, so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(record_key(json(c.record)), c.key) << c.record;
}

}  // namespace
}  // namespace quorvane::sightings
