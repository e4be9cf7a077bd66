/*
 * Tests tie each reader in read_rules to concrete values: how whole numbers round and clamp, which
 * kinds each reader refuses, how text is trimmed, how numbers read as flags, the order in which
 * `read_list` gives map values, null-passing member paths and where sums saturate. Values are
 * built directly or parsed from Lua literals through the fixture's `lua` helper, the same reader
 * path saved data takes.
 */
#include "sheet/read_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::Value;
using testing::lua;

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

TEST(ReadRules, WholeNumber) {
  struct Case {
    Value value;
    std::optional<std::int64_t> expected;
  };
  // 1e300 and -1e300 round to values beyond ±2^63 and are clamped. -9223372036854775808.0 is
  // exactly -2^63, so it converts without clamping. 2.4999 stays below the half and rounds down to
  // 2.
  const Case cases[] = {
      {Value(7), 7},
      {Value(std::numeric_limits<std::uint64_t>::max()), MAX},
      {Value(60.0), 60},
      {Value(15.5), 16},
      {Value(-15.5), -16},  // halves away from zero
      {Value(2.4999), 2},
      {Value(1e300), MAX},
      {Value(-1e300), MIN},
      {Value(9223372036854775807.0), MAX},  // rounds to 2^63, one past the range
      {Value(-9223372036854775808.0), MIN},
      {Value(std::numeric_limits<double>::infinity()), std::nullopt},
      {Value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Value("12"), std::nullopt},
      {Value(true), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The value's kind name is printed on failure to tell which case broke.
    EXPECT_EQ(read_whole_number(&c.value), c.expected) << base::kind_name(c.value.kind());
  }
  // A null pointer reads as absent, just like a missing member.
  EXPECT_EQ(read_whole_number(nullptr), std::nullopt);
}

TEST(ReadRules, IntegerNumberTextAndFlag) {
  const Value sixty_float(60.0);
  // 60.0 is a float, so `read_integer` refuses it even though it is whole, while `read_number`
  // accepts the integer 60 as 60.0.
  EXPECT_EQ(read_integer(&sixty_float), std::nullopt);
  const Value sixty(60);
  EXPECT_EQ(read_integer(&sixty), 60);
  EXPECT_EQ(read_number(&sixty), 60.0);

  struct TextCase {
    Value value;
    std::optional<std::string> text;
    std::optional<std::string> trimmed;
  };
  // Two spaces are text for `read_text` but trim to nothing. The Unicode spaces around the name
  // are kept by `read_text` and dropped only by the trimmed read. The integer 5 is text for
  // neither.
  const TextCase texts[] = {
      {Value(""), std::nullopt, std::nullopt},
      {Value("  "), "  ", std::nullopt},
      {Value("\u00a0Ragefire\u3000"), "\u00a0Ragefire\u3000", "Ragefire"},
      {Value(5), std::nullopt, std::nullopt},
  };
  for (const TextCase& c : texts) {
    EXPECT_EQ(read_text(&c.value), c.text);
    EXPECT_EQ(read_trimmed_text(&c.value), c.trimmed);
  }

  struct FlagCase {
    Value value;
    std::optional<bool> flag;
  };
  // -0.0 equals zero and reads false, 0.5 is non-zero and reads true, and the string "true" is not
  // a flag at all.
  const FlagCase flags[] = {
      {Value(true), true},           {Value(false), false}, {Value(0), false},
      {Value(-0.0), false},          {Value(2), true},      {Value(0.5), true},
      {Value("true"), std::nullopt},
  };
  for (const FlagCase& c : flags) EXPECT_EQ(read_flag(&c.value), c.flag);
}

TEST(ReadRules, ListReadsListsAndMapValuesInKeyOrder) {
  const Value list = lua(R"({ "a", "b" })");
  // The Lua table mixes named keys with an integer key, so it parses as a map rather than a list.
  const Value map = lua(R"({ b = 2, a = 1, [5] = 3 })");
  ASSERT_TRUE(map.is_map());
  auto values = [](const std::vector<const Value*>& v) {
    std::vector<Value> out;
    for (const Value* e : v) out.push_back(*e);
    return out;
  };
  EXPECT_EQ(values(read_list(&list)), (std::vector<Value>{"a", "b"}));
  EXPECT_EQ(values(read_list(&map)), (std::vector<Value>{3, 1, 2}));  // keys "5" < "a" < "b"

  // Appending "z" before "a" builds a map in insertion order, so `read_list` has to sort it, and
  // the values come back as 2 then 1.
  base::Map unsorted;
  unsorted.append("z", 1);
  unsorted.append("a", 2);
  const Value built(std::move(unsorted));
  EXPECT_EQ(values(read_list(&built)), (std::vector<Value>{2, 1}));

  const Value text("x");
  // A string is neither a list nor a map, so it yields no elements.
  EXPECT_TRUE(read_list(&text).empty());
  EXPECT_TRUE(read_list(nullptr).empty());
}

TEST(ReadRules, MemberPaths) {
  const Value c = lua(R"({ progress = { level = 60 }, identity = "x" })");
  EXPECT_EQ(read_integer(member(&c, "progress", "level")), 60);
  // `identity` is a string, so looking inside it gives null rather than failing.
  EXPECT_EQ(member(&c, "identity", "name"), nullptr);  // not a map
  EXPECT_EQ(member(&c, "missing", "level"), nullptr);
}

TEST(ReadRules, SumsSaturate) {
  EXPECT_EQ(saturating_add(MAX, std::int64_t{1}), MAX);
  // MAX - 5 + 3 stays within range and is returned exactly as MAX - 2.
  EXPECT_EQ(saturating_add(MAX - 5, std::int64_t{3}), MAX - 2);
  EXPECT_EQ(saturating_add(MIN, std::int64_t{-1}), MIN);
  // The unsigned overload stops at its own maximum in the same way.
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max(), std::uint64_t{3600}),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quorvane::sheet
