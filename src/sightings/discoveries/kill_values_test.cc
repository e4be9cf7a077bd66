/*
 * Table-driven gtest cases for each function declared in kill_values.h, pinning their boundaries:
 * counts 1 and 10,000,000, ids up to 2147483647, GUID field shapes, float spellings, and name
 * lengths in both bytes and code points. Each test loops over its cases and reports the failing
 * input.
 */
#include "sightings/discoveries/kill_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::sightings {
namespace {

using base::Value;

// Doubles pass only when whole and in range; text, bool and map values are refused whatever they
// hold, "5" included.
TEST(KillCount, WholeNumbersFromOneToTenMillion) {
  struct Case {
    Value value;
    std::optional<std::uint32_t> count;
  };
  const std::vector<Case> cases = {
      {Value(1), 1u},
      {Value(10'000'000), 10'000'000u},
      {Value(5.0), 5u},
      {Value(0), std::nullopt},
      {Value(-3), std::nullopt},
      {Value(10'000'001), std::nullopt},
      {Value(10'000'000.5), std::nullopt},
      {Value(2.5), std::nullopt},
      {Value(0.5), std::nullopt},
      {Value(1e300), std::nullopt},
      {Value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Value(std::numeric_limits<double>::infinity()), std::nullopt},
      {Value("5"), std::nullopt},
      {Value(true), std::nullopt},
      {Value(base::Map{}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The value's kind labels a failure.
    EXPECT_EQ(kill_count_of(c.value), c.count) << "kind " << kind_name(c.value.kind());
  }
}

TEST(SmallId, DecimalTextOrCreatureGuid) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
  };
  // "+448" in a GUID's sixth field goes through the same decimal rule, sign included; a lower-case
  // "creature" prefix, a missing sixth field and an empty one are all refused.
  const std::vector<Case> cases = {
      {"448", 448u},
      {"+448", 448u},
      {"00448", 448u},
      {"2147483647", 2147483647u},
      {"0", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-448", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"448 ", std::nullopt},
      {"44a8", std::nullopt},
      {"Creature-0-4456-0-1234-448-0000ABCDEF", 448u},
      {"Vehicle-0-4456-0-1234-448-0000ABCDEF", 448u},
      {"Creature-0-1-2-3-448", 448u},
      {"Creature-0-1-2-3-+448-x", 448u},
      {"Pet-0-4456-0-1234-448-0000ABCDEF", std::nullopt},
      {"creature-0-4456-0-1234-448-0000ABCDEF", std::nullopt},
      {"Creature-0-4456-0-1234", std::nullopt},
      {"Creature-0-4456-0-1234-0-0000ABCDEF", std::nullopt},
      {"Creature-0-4456-0-1234-2147483648-0000ABCDEF", std::nullopt},
      {"Creature-0-4456-0-1234--0000ABCDEF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_small_id(c.text), c.id) << c.text;
}

TEST(FloatText, SignDigitsPointExponentOrTheWords) {
  struct Case {
    std::string text;
    bool is_float;
  };
  // "0x10" and " 1" fail because hexadecimal text and leading spaces are not taken.
  const std::vector<Case> cases = {
      {"1", true},         {"-1.5", true},      {"+2", true},     {"5.", true},   {".5", true},
      {"1e5", true},       {"1E+5", true},      {"2.5e-3", true}, {".5e3", true}, {"inf", true},
      {"-Infinity", true}, {"NaN", true},       {"+INF", true},   {".", false},   {"e5", false},
      {"1e", false},       {"1e+", false},      {"", false},      {"-", false},   {"0x10", false},
      {"nan(1)", false},   {"infinite", false}, {"1.5.2", false}, {" 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parses_as_float(c.text), c.is_float) << c.text;
}

TEST(NameText, TwoToEightyCodePointsWithALetterThatAreNoNumber) {
  struct Case {
    std::string text;
    bool is_name;
  };
  // "e5" and "1x" hold a letter and are no float, so they are names; "NaN" and "inf" hold letters
  // but read as floats.
  const std::vector<Case> cases = {
      {"Hogger", true},
      {"Xy", true},
      {"X", false},
      {"12", false},
      {"--", false},
      {"1e5", false},
      {"NaN", false},
      {"inf", false},
      {"e5", true},
      {"1x", true},
      {"Гоблин", true},                     // Cyrillic letters
      {"\xE6\x80\xAA\xE7\x89\xA9", true},   // two CJK ideographs, alphabetic
      {"\xE2\x98\x85\xE2\x98\x85", false},  // two stars: no letter
      {"\xC3\xA9", false},                  // one code point in two bytes
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"a" + std::string(79, '1'), true},
      // 80 two-byte letters are 160 bytes and still a name; 81 are not.
      {[] {
         // 80 copies of a two-byte letter make 160 bytes, well under the 320-byte filter, so the
         // code-point count decides.
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
      {[] {
         // 162 bytes also pass the byte filter; the refusal comes from counting 81 code points.
         std::string s;
         for (int i = 0; i < 81; ++i) s += "\xC3\xA9";
         return s;
       }(),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_name_text(c.text), c.is_name) << c.text;
}

TEST(PathWords, AWordCountsAnywhereInsideAnElement) {
  // "kill" is found inside "mykills".
  EXPECT_TRUE(has_kill_word("mykills"));
  EXPECT_TRUE(has_kill_word("bestiary"));
  EXPECT_TRUE(has_kill_word("npcdata"));
  EXPECT_FALSE(has_kill_word("Kills"));  // elements arrive lower-cased
  // "deaths" holds none of the kill words.
  EXPECT_FALSE(has_kill_word("deaths"));
  EXPECT_TRUE(has_noise_word("lootlog"));
  EXPECT_TRUE(has_noise_word("reputation"));  // "rep"
  EXPECT_TRUE(has_noise_word("position"));    // "pos"
  EXPECT_TRUE(has_noise_word("achievements"));
  // "killdata" holds no noise word, so a kill path through it stays a good context.
  EXPECT_FALSE(has_noise_word("killdata"));
  // "tracker" holds no noise word.
  EXPECT_FALSE(has_noise_word("tracker"));
}

}  // namespace
}  // namespace quorvane::sightings
