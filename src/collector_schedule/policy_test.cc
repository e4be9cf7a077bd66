/*
 * Checks the two upload-period rules by table: which JSON documents yield a period, and how
 * adopting a period moves a schedule. Every document is parsed first, so each case is valid JSON,
 * and only the plain integers 12 and 24 under uploadHours in an object are expected to count. A
 * new period is expected to put `due` at the first slot of that period after `last_success`,
 * pulled back to now if that slot has passed, and left alone when there was never a success.
 */
#include "collector_schedule/policy.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace quorvane::collector_schedule {
namespace {

constexpr std::uint64_t NOW = 1'700'000'000;
constexpr std::uint64_t HASH = 1'000;

TEST(Policy, OnlyTheIntegersTwelveAndTwentyFourCount) {
  struct Case {
    std::string_view document;
    std::optional<std::uint64_t> hours;
  };
  const Case cases[] = {
      {R"({"uploadHours":24})", 24},
      {R"({"uploadHours":12})", 12},
      {R"({"other":[1],"uploadHours":24})", 24},
      {R"({"uploadHours":24.0})", std::nullopt},
      {R"({"uploadHours":2.4e1})", std::nullopt},
      {R"({"uploadHours":"24"})", std::nullopt},
      {R"({"uploadHours":6})", std::nullopt},
      {R"({"uploadHours":-12})", std::nullopt},
      {R"({"uploadHours":null})", std::nullopt},
      {R"({"uploadHours":18446744073709551615})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([24])", std::nullopt},
      {R"(24)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto document = base::parse_json(c.document);
    ASSERT_TRUE(document.has_value()) << c.document;
    EXPECT_EQ(policy_upload_hours(*document), c.hours) << c.document;
  }
}

TEST(Policy, ANewPeriodPlacesDueByTheLastSuccess) {
  struct Case {
    std::string label;
    Schedule before;
    std::uint64_t hours;
    bool changed;
    Schedule after;
  };
  // Worked number: with a 24-hour period and hash 1'000, a success at NOW - 50'000 gives slot
  // 1'699'921'000, which is not after it, so the next one, 1'700'007'400.
  const Case cases[] = {
      {"never a success: due stays", {12, 0, NOW + 7, 3}, 24, true, {24, 0, NOW + 7, 3}},
      {"first 24-hour slot after the success",
       {12, NOW - 50'000, NOW + 7},
       24,
       true,
       {24, NOW - 50'000, 1'700'007'400}},
      {"that slot has passed: now",
       {12, NOW - 100'000, NOW + 7},
       24,
       true,
       {24, NOW - 100'000, NOW}},
      {"back to 12 hours",
       {24, NOW - 1'000, NOW + 50'000},
       12,
       true,
       {12, NOW - 1'000, 1'700'007'400}},
      {"same period: nothing", {24, NOW - 50'000, NOW + 7}, 24, false, {24, NOW - 50'000, NOW + 7}},
      {"not a period: nothing", {12, NOW - 50'000, NOW + 7}, 6, false, {12, NOW - 50'000, NOW + 7}},
  };
  for (const Case& c : cases) {
    Schedule s = c.before;
    EXPECT_EQ(apply_upload_hours(s, c.hours, NOW, HASH), c.changed) << c.label;
    EXPECT_EQ(s, c.after) << c.label;
  }
}

}  // namespace
}  // namespace quorvane::collector_schedule
