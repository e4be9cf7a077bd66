#include "base/escape_controls.h"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

TEST(EscapeControls, ControlCharactersAndTheBackslashAreEscaped) {
  EXPECT_EQ(escape_controls("a\nb\r\x1b[2J\\\x7f\xc2\x85ok \xc3\xa9"),
            "a\\x0ab\\x0d\\x1b[2J\\x5c\\x7f\\xc2\\x85ok \xc3\xa9");
}

TEST(EscapeControls, KeepOneLineLeavesTheLinesOwnTextsAndEscapedPiecesAsTheyAre) {
  struct Case {
    std::string_view line;
    std::string_view shown;
  };
  const Case cases[] = {
      // Texts the program writes itself, backslashes and all.
      {"SavedVariables parse error at line 1: bad \\x escape",
       "SavedVariables parse error at line 1: bad \\x escape"},
      {"unexpected character '\\u{b}'", "unexpected character '\\u{b}'"},
      {"unexpected character '\\\\'", "unexpected character '\\\\'"},
      {"install zelvik: zip: unsafe path \"Zelvik\\\\evil.lua\"",
       "install zelvik: zip: unsafe path \"Zelvik\\\\evil.lua\""},
      {"\xe2\x80\xa6 \xc3\xa9 \xc2\xa0", "\xe2\x80\xa6 \xc3\xa9 \xc2\xa0"},
      // A control character that reached the line unescaped still can't split it.
      {"a\nb\r\x1b[2J\x7f\xc2\x85 \\", "a\\x0ab\\x0d\\x1b[2J\\x7f\\xc2\\x85 \\"},
      // A lone lead byte at the end is no C1 character.
      {"end \xc2", "end \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_one_line(c.line), c.shown) << c.line;
  // A piece escaped where it entered the line is not escaped again.
  const std::string piece = escape_controls("dir\\x\nname");
  EXPECT_EQ(keep_one_line("sightings " + piece + ": bad \\x escape"),
            "sightings " + piece + ": bad \\x escape");
}

}  // namespace
}  // namespace quorvane::base
