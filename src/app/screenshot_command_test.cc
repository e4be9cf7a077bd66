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
  for (const char* args : {R"({"maxAgeSecs":-1})", R"({"maxAgeSecs":2.5})", "{}"}) {
    SCOPED_TRACE(args);
    EXPECT_FALSE(call("wow_latest_screenshot", args).ok);
  }
}

TEST_F(LatestScreenshotCommand, AnswersTheNewestScreenshotOfTheChosenFolder) {
  const auto game = dir_.path() / "Game";
  testing::write_text(config() / "settings.json", R"({"wowPath":")" + game.string() + R"("})");
  start();
  Reply none = call("wow_latest_screenshot", R"({"maxAgeSecs":60})");
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  wow::testing::put_file(game / "Screenshots" / "shot.png", "png");
  Reply r = call("wow_latest_screenshot", R"({"maxAgeSecs":60})");
  ASSERT_TRUE(r.ok) << base::to_json(r.value);
  EXPECT_EQ(*r.value.get_string("name"), "shot.png");
  EXPECT_EQ(*r.value.get_string("mime"), "image/png");
  EXPECT_EQ(*r.value.get_string("data"), "cG5n");
}

}  // namespace
}  // namespace quorvane::app
