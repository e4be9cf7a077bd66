/*
 * Checks the UTF-8 helpers against tables of inputs and expected outputs. Each lossy case is fed
 * to `decode_utf8_lossy`, `is_valid_utf8` and `append_utf8_lossy`, so the three stay in agreement.
 * A longer input checks validity and replacement in the middle of long text, and a second table
 * checks `append_utf8` at the encoding boundaries.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::base {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The replacement count follows the maximal-subpart rule: "\xE2\x82" is a valid prefix cut short,
// so it gives one R, while "\xC0\x80" gives two because C0 never starts a sequence and each byte
// is replaced alone.
std::vector<LossyCase> lossy_cases() {
  return {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"two_byte", "\xC3\xA9", "\xC3\xA9"},
      {"three_byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four_byte", "\xF0\x90\x8D\x88", "\xF0\x90\x8D\x88"},
      {"highest_scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"overlong_two_byte_c0", "\xC0\x80", R + R},
      {"overlong_two_byte_c1", "\xC1\xBF", R + R},
      {"overlong_three_byte", "\xE0\x80\x80", R + R + R},
      {"overlong_three_byte_high", "\xE0\x9F\xBF", R + R + R},
      {"overlong_four_byte", "\xF0\x80\x80\x80", R + R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above_max", "\xF4\x90\x80\x80", R + R + R + R},
      {"f5_lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"ff_byte",
       "a\xFF"
       "b",
       "a" + R + "b"},
      {"lone_continuation", "\x80", R},
      {"two_continuations", "\x80\xBF", R + R},
      {"truncated_three_at_end", "a\xE2\x82", "a" + R},
      {"truncated_four_at_end", "\xF0\x90\x8D", R},
      {"truncated_in_middle",
       "a\xE2\x82"
       "b",
       "a" + R + "b"},
      {"lead_then_ascii",
       "\xC2"
       "A",
       R + "A"},
      {"lead_then_lead", "\xE2\xC3\xA9", R + "\xC3\xA9"},
      {"unicode_table_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
}

TEST(Utf8Test, DecodesLossilyByMaximalSubparts) {
  for (const auto& c : lossy_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    // Validity is read from the table: an input is valid exactly when lossy decoding leaves it
    // unchanged, which holds because no case's input already contains R.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    // Starting from "x" checks that appending keeps what was already in the output.
    std::string appended = "x";
    append_utf8_lossy(appended, c.input);
    EXPECT_EQ(appended, "x" + c.expected);
  }
}

TEST(Utf8Test, LongInputsTakeTheVectorisedPathAndStillReplace) {
  std::string valid;
  for (int i = 0; i < 100; ++i) valid += "caf\xC3\xA9 ";
  EXPECT_TRUE(is_valid_utf8(valid));
  EXPECT_EQ(decode_utf8_lossy(valid), valid);

  // ED must be followed by 80..9F, so A0 ends the prefix after one byte and the three bytes become
  // three separate R.
  std::string broken = valid + "\xED\xA0\x80" + valid;
  EXPECT_FALSE(is_valid_utf8(broken));
  EXPECT_EQ(decode_utf8_lossy(broken), valid + R + R + R + valid);
}

TEST(Utf8Test, AppendsCodePoints) {
  struct Case {
    char32_t cp;
    std::string expected;
  };
  // Covers the last code point of each encoded length, both ends of the surrogate range, and the
  // first value above U+10FFFF.
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10348, "\xF0\x90\x8D\x88"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, R},
      {0xDFFF, R},
      {0x110000, R},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    // The code point is printed as unsigned because C++20 deletes stream output of char32_t.
    EXPECT_EQ(out, c.expected) << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace quorvane::base
