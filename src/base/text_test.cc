#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::base {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  \t\n ", ""},
      {" Zoë ", "Zoë"},
      {"\u3000Main\u3000", "Main"},        // ideographic space
      {"\u00A0\u2003x y\u00A0", "x y"},    // no-break space, em space; inner space kept
      {"\u0085x\u2028", "x"},              // next line, line separator
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},              // nor is the byte-order mark
      {"\u3000", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << c.input;
  }
}

TEST(TextTest, IsUnicodeWhitespace) {
  EXPECT_TRUE(is_unicode_whitespace(U' '));
  EXPECT_TRUE(is_unicode_whitespace(U'\u3000'));
  EXPECT_TRUE(is_unicode_whitespace(U'\u00A0'));
  EXPECT_FALSE(is_unicode_whitespace(U'\u200B'));
  EXPECT_FALSE(is_unicode_whitespace(U'a'));
  EXPECT_FALSE(is_unicode_whitespace(static_cast<char32_t>(0x110000)));
}

TEST(TextTest, LowerCasingIsFullAndLocaleIndependent) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ÄÖÜ", "äöü"},
      {"HeLLo", "hello"},
      // Root locale: dotted capital I becomes i plus a combining dot (3 bytes from 2), not the
      // Turkish dotless form and not a plain "i".
      {"İ", "i\u0307"},
      {"İSTANBUL", "i\u0307stanbul"},
      // Full casing knows the final sigma.
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
      {"Σ", "σ"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_unicode(c.input), c.expected) << c.input;
  }
}

TEST(TextTest, UpperCasingIsFullAndLocaleIndependent) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"äöü", "ÄÖÜ"},
      // Root locale: a plain dotted capital I, not the Turkish İ.
      {"istanbul", "ISTANBUL"},
      // Full casing: one character can become several.
      {"ß", "SS"},
      {"ŉ", "ʼN"},
      {"\u0390", "\u0399\u0308\u0301"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_upper_unicode(c.input), c.expected) << c.input;
  }
  // Two bytes grow to six, more than the first buffer allows for.
  std::string input;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    input += "\u0390";
    expected += "\u0399\u0308\u0301";
  }
  EXPECT_EQ(to_upper_unicode(input), expected);
}

TEST(TextTest, LowerCasingGrowsBeyondTheFirstGuess) {
  // Every "İ" grows from two bytes to three, more than the first buffer allows for.
  std::string input;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    input += "İ";
    expected += "i\u0307";
  }
  EXPECT_EQ(to_lower_unicode(input), expected);
}

TEST(TextTest, CountsAndTakesScalars) {
  const std::string text = "aé€😀";  // 1, 2, 3 and 4 bytes
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars(text), 4u);
  EXPECT_EQ(last_scalars(text, 0), "");
  EXPECT_EQ(last_scalars(text, 1), "😀");
  EXPECT_EQ(last_scalars(text, 3), "é€😀");
  EXPECT_EQ(last_scalars(text, 4), text);
  EXPECT_EQ(last_scalars(text, 99), text);
  EXPECT_EQ(last_scalars("", 5), "");
}

}  // namespace
}  // namespace quorvane::base
