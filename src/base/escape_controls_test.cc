#include "base/escape_controls.h"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

TEST(EscapeControls, ControlCharactersAndTheBackslashAreEscaped) {
  EXPECT_EQ(escape_controls("a\nb\r\x1b[2J\\\x7f\xc2\x85ok \xc3\xa9"),
            "a\\x0ab\\x0d\\x1b[2J\\x5c\\x7f\\xc2\\x85ok \xc3\xa9");
}

}  // namespace
}  // namespace quorvane::base
