/*
 * A table-driven test of is_forever_slug at its edges: the 32-letter limit on each side, letter
 * classes, stray white space or line breaks, other hyphens, broken UTF-8, an embedded NUL byte and
 * the empty string.
 */
#include "forever/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::forever {
namespace {

TEST(ForeverSlug, WhatMatches) {
  // Exactly 32 letters on each side, the longest slug that still matches.
  const std::string longest = std::string(32, 'a') + "-" + std::string(32, 'b');
  struct Case {
    std::string slug;
    bool matches;
  };
  // The NUL case is built with an explicit length of 16; a plain literal would stop at the NUL.
  const Case cases[] = {
      {"thrall-ragefire", true},
      {"\xc3\xa9lune-d\xc3\xa9j\xc3\xa0", true},  // accented lower-case letters (Ll)
      {"\xe6\x9d\x8e-\xe7\x8e\x8b", true},        // caseless letters (Lo)
      {longest, true},
      {"a" + longest.substr(1) + "a", false},  // 33 letters after the hyphen
      {std::string(33, 'a') + "-b", false},
      {"Thrall-ragefire", false},
      {"thrall2-ragefire", false},
      {"thrall ragefire", false},
      {"thrall-", false},
      {"-ragefire", false},
      {"thrall-rage-fire", false},
      {"o'neil-ragefire", false},
      {"thrall-ragefire\n", false},
      {"\nthrall-ragefire", false},
      {"thrall-ragefire ", false},
      {"thrall\xe2\x80\x90ragefire", false},  // a Unicode hyphen, not the hyphen-minus
      {"thrall-rage\xff", false},             // broken UTF-8
      {std::string("thrall-rage\0fire", 16), false},
      {"", false},
  };
  // Streaming the slug names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(is_forever_slug(c.slug), c.matches) << c.slug;
}

}  // namespace
}  // namespace quorvane::forever
