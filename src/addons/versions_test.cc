/*
 * Checks parse_version against the texts a player sees, and is_newer_version against pairs whose
 * order follows from those number lists.
 */
#include "addons/versions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::addons {
namespace {

using Numbers = std::vector<std::uint64_t>;

TEST(Versions, ParsesTheNumbersAPlayerReads) {
  struct Case {
    std::string text;
    Numbers numbers;
  };
  // A part that overflows counts as 0. One past the 64-bit maximum is then a lone trailing zero,
  // which is dropped, so the result is the empty list. In the middle of a text the 0 stays, giving
  // {1, 0, 2}.
  const Case cases[] = {
      {"1.2", {1, 2}},
      {"1.2.0", {1, 2}},
      {"v1.2.0", {1, 2}},
      {"  Vv1.2\n", {1, 2}},
      {"1..3", {1, 0, 3}},
      {"1.2a", {1, 2}},
      {"2.10-beta", {2, 10}},
      {"1.x.4", {1, 0, 4}},
      {"", {}},
      {"0", {}},
      {"0.0", {}},
      {"v", {}},
      {"18446744073709551615", {18446744073709551615u}},
      {"18446744073709551616", {}},
      {"1.18446744073709551616.2", {1, 0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.numbers) << c.text;
}

TEST(Versions, NewerComparesNumberByNumberAndTheLongerWins) {
  struct Case {
    std::string a, b;
    bool newer;
  };
  // Equal number lists are not newer either way, so "1.2" against "v1.2.0" is false in both
  // orders.
  const Case cases[] = {
      {"1.10", "1.9", true},   {"1.9", "1.10", false},   {"1.2.1", "1.2", true},
      {"1.2", "1.2.1", false}, {"1.2", "v1.2.0", false}, {"v1.2.0", "1.2", false},
      {"2", "1.99.99", true},  {"1", "", true},          {"", "0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " " << c.b;
}

}  // namespace
}  // namespace quorvane::addons
