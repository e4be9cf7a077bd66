#include "ai/log_text.h"

#include <gtest/gtest.h>

namespace quorvane::ai {
namespace {

TEST(LogText, CredentialsBecomeHintsAndControlsAreEscaped) {
  struct Case {
    std::string_view text, credential, logged;
  };
  const Case cases[] = {
      {"bad key sk-abcdef, really sk-abcdef", "sk-abcdef", "bad key \u2026cdef, really \u2026cdef"},
      // A match that starts one byte after a false start is still found.
      {"aaab", "aab", "a\u2026aab"},
      {"key\nkey", "key", "\u2026key\\x0a\u2026key"},
      {"line\nforged\r\x1b[2J\\ \xc2\x85 \xc3\xa9", "",
       "line\\x0aforged\\x0d\\x1b[2J\\x5c \\xc2\\x85 \xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.text, c.credential), c.logged) << c.text;
}

}  // namespace
}  // namespace quorvane::ai
