/*
 * Tests that text with a NUL anywhere is refused and every other text passes through byte for
 * byte.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::base {
namespace {

using namespace std::string_literals;

TEST(PathFromText, TextHoldingNulIsNoPath) {
  const std::string holding_nul[] = {
      "/games/wow\0junk"s,
      "\0"s,
      "/games/wow\0"s,
      "\0/games/wow"s,
  };
  for (const std::string& text : holding_nul) {
    // The size is streamed because the printed text alone does not show where the NUL bytes sit.
    EXPECT_EQ(path_from_text(text), std::nullopt) << text.size();
  }
}

TEST(PathFromText, EveryOtherTextIsThePathItSpells) {
  // Controls, non-UTF-8 bytes and the empty text are all accepted unchanged.
  for (const std::string text : {"/games/World of Warcraft", "C:\\Games\\WoW", "relative/x",
                                 "name\twith\ncontrols", "\xFF not utf-8", ""}) {
    const auto path = path_from_text(text);
    ASSERT_TRUE(path.has_value()) << text;
    EXPECT_EQ(path->native(), text);
  }
}

}  // namespace
}  // namespace quorvane::base
