#include "base/json_size.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.h"

namespace quorvane::base {
namespace {

Value nested_lists(int depth) {
  Value v = List{};
  for (int i = 0; i < depth; ++i) {
    List outer;
    outer.push_back(std::move(v));  // an initializer list would copy the whole tree each time
    v = Value(std::move(outer));
  }
  return v;
}

TEST(JsonSizeWithin, AgreesWithTheCompactWriterAtEveryEdge) {
  const Value values[] = {
      Value(),
      Value(true),
      Value(false),
      Value(0),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(1500.0),
      Value(1e-7),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value("quote \" backslash \\ tab \t bell \x07 é"),
      Value(std::string(300, '\n')),
      Value(List{}),
      Value(Map{}),
      Value(List{1, "two", 3.5, nullptr, List{}, Map{}}),
      Value(Map{{"b", 1}, {"a", List{Map{{"\x01", "x"}}}}}),
      nested_lists(5000),
  };
  for (const Value& v : values) {
    const std::size_t size = to_json(v).size();
    for (std::size_t limit : {std::size_t{0}, size - std::min<std::size_t>(size, 1), size, size + 1,
                              std::numeric_limits<std::size_t>::max()}) {
      EXPECT_EQ(json_size_within(v, limit), size <= limit)
          << "limit " << limit << " for " << to_json(v).substr(0, 60);
    }
  }
}

TEST(JsonSizeWithin, AnswersEarlyForAStringFarBeyondTheLimit) {
  // Each control byte becomes six; the short cut must not undercount what it skips.
  const Value v(std::string(100, '\x01'));
  EXPECT_FALSE(json_size_within(v, 150));
  EXPECT_TRUE(json_size_within(v, 602));
  EXPECT_FALSE(json_size_within(v, 601));
}

}  // namespace
}  // namespace quorvane::base
