/*
 * Tests the wow_latest_screenshot command through the fixture's call(), which returns a Reply
 * holding an ok flag and a value. It covers the argument check on maxAgeSecs and the null answer
 * when no game folder is chosen or no screenshot is found. It also covers the map answered for a
 * screenshot, with its name, mime type and base64 data.
 */
#include <gtest/gtest.h>

#include "app/test_fixture.h"
#include "base/json.h"
#include "wow/game_folder_fixture.h"

namespace quorvane::app {
namespace {

using LatestScreenshotCommand = testing::AppFixture;

TEST_F(LatestScreenshotCommand, AnswersNullWithoutAFolderAndRefusesBadAges) {
  start();
  Reply r = call("wow_latest_screenshot", R"({"maxAgeSecs":60})");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // A negative age, a fractional age and a missing age are all refused.
  for (const char* args : {R"({"maxAgeSecs":-1})", R"({"maxAgeSecs":2.5})", "{}"}) {
    SCOPED_TRACE(args);
    EXPECT_FALSE(call("wow_latest_screenshot", args).ok);
  }
}

// The age limit takes the whole unsigned 64-bit range; anything past it, or not a whole
// non-negative number, is refused by the argument check.
TEST_F(LatestScreenshotCommand, AgeLimitCoversTheWholeUnsignedRange) {
  start();
  struct Case {
    const char* age;
    bool accepted;
  };
  // 2^63 − 1 and 2^63 sit on either side of the signed 64-bit limit, and both pass. 2^64 − 1
  // passes and 2^64 does not fit. The exponent form is refused even though it names a whole
  // number.
  const Case cases[] = {
      {"0", true},
      {"9223372036854775807", true},
      {"9223372036854775808", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-1", false},
      {"-9223372036854775808", false},
      {"1e3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    Reply r = call("wow_latest_screenshot", std::string(R"({"maxAgeSecs":)") + c.age + "}");
    EXPECT_EQ(r.ok, c.accepted) << base::to_json(r.value);
    // Accepted ages answer null because this app has no game folder set.
    if (c.accepted) {
      EXPECT_TRUE(r.value.is_null());
    } else {
      EXPECT_EQ(r.value, base::Value("invalid args `maxAgeSecs` for command "
                                     "`wow_latest_screenshot`: expected an unsigned integer"));
    }
  }
}

TEST_F(LatestScreenshotCommand, TheLargestAgeLimitFindsAnOldScreenshot) {
  const auto game = dir_.path() / "Game";
  testing::write_text(config() / "settings.json", R"({"wowPath":")" + game.string() + R"("})");
  wow::testing::put_file(game / "Screenshots" / "old.png", "png");
  // The file's modification time is set far in the past, so only the largest age limit still
  // reaches it.
  wow::testing::set_mtime(game / "Screenshots" / "old.png", 1000000000);
  start();
  Reply r = call("wow_latest_screenshot", R"({"maxAgeSecs":18446744073709551615})");
  ASSERT_TRUE(r.ok) << base::to_json(r.value);
  ASSERT_TRUE(r.value.is_map()) << base::to_json(r.value);
  EXPECT_EQ(*r.value.get_string("name"), "old.png");
}

TEST_F(LatestScreenshotCommand, AnswersTheNewestScreenshotOfTheChosenFolder) {
  const auto game = dir_.path() / "Game";
  testing::write_text(config() / "settings.json", R"({"wowPath":")" + game.string() + R"("})");
  start();
  // The folder is chosen but holds no screenshot yet, so the answer is null rather than an error.
  Reply none = call("wow_latest_screenshot", R"({"maxAgeSecs":60})");
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  wow::testing::put_file(game / "Screenshots" / "shot.png", "png");
  Reply r = call("wow_latest_screenshot", R"({"maxAgeSecs":60})");
  ASSERT_TRUE(r.ok) << base::to_json(r.value);
  EXPECT_EQ(*r.value.get_string("name"), "shot.png");
  EXPECT_EQ(*r.value.get_string("mime"), "image/png");
  // cG5n is the base64 form of the three bytes "png" written to the file.
  EXPECT_EQ(*r.value.get_string("data"), "cG5n");
}

}  // namespace
}  // namespace quorvane::app
