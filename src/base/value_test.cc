#include "base/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quorvane::base {
namespace {

constexpr std::uint64_t INT64_TOP = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t UINT64_TOP = std::numeric_limits<std::uint64_t>::max();

// An integer that fits int64 is Int however it was built, so equality between values never
// depends on how a number was made.
TEST(ValueIntegers, EveryIntegerHasOneRepresentation) {
  struct Case {
    Value built;
    Value::Kind kind;
  };
  const Case cases[] = {
      {Value(std::uint64_t{0}), Value::Kind::Int},
      {Value(std::uint64_t{5}), Value::Kind::Int},
      {Value(5ULL), Value::Kind::Int},
      {Value(INT64_TOP), Value::Kind::Int},
      {Value(INT64_TOP + 1), Value::Kind::UInt},
      {Value(UINT64_TOP), Value::Kind::UInt},
      {Value(static_cast<unsigned long long>(UINT64_TOP)), Value::Kind::UInt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built.is_int() ? std::to_string(c.built.as_int())
                                  : std::to_string(c.built.as_uint()));
    EXPECT_EQ(c.built.kind(), c.kind);
  }
  EXPECT_EQ(Value(std::uint64_t{5}), Value(5));
  EXPECT_EQ(Value(INT64_TOP), Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Value(INT64_TOP + 1).as_uint(), INT64_TOP + 1);
  EXPECT_EQ(Value(UINT64_TOP), Value(18446744073709551615ULL));
  // Neither the double nearest 2^63 nor an int64 with the same bits is the same value.
  EXPECT_NE(Value(INT64_TOP + 1), Value(9223372036854775808.0));
  EXPECT_NE(Value(UINT64_TOP), Value(-1));
}

TEST(ValueIntegers, UnsignedIntegerOfEitherKind) {
  struct Case {
    Value value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {Value(0), 0},
      {Value(42), 42},
      {Value(std::numeric_limits<std::int64_t>::max()), INT64_TOP},
      {Value(INT64_TOP + 1), INT64_TOP + 1},
      {Value(UINT64_TOP), UINT64_TOP},
      {Value(-1), std::nullopt},
      {Value(std::numeric_limits<std::int64_t>::min()), std::nullopt},
      {Value(5.0), std::nullopt},
      {Value(18446744073709551616.0), std::nullopt},
      {Value("5"), std::nullopt},
      {Value(true), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.unsigned_integer(), c.expected) << kind_name(c.value.kind());
  }
}

TEST(ValueIntegers, UnsignedIsANumberAndAnInteger) {
  const Value top(UINT64_TOP);
  EXPECT_TRUE(top.is_uint());
  EXPECT_TRUE(top.is_integer());
  EXPECT_TRUE(top.is_number());
  EXPECT_FALSE(top.is_int());
  EXPECT_FALSE(top.is_double());
  EXPECT_EQ(top.as_number(), 18446744073709551616.0);
  EXPECT_EQ(Value(INT64_TOP + 1).as_number(), 9223372036854775808.0);
  EXPECT_STREQ(kind_name(Value::Kind::UInt), "integer");
}

}  // namespace
}  // namespace quorvane::base
