/*
 * Checks parse_accelerator against a table of texts, each paired with the accelerator it must give
 * or with none when it must be refused. Also checks that gtk_accelerator_text writes the modifiers
 * in a fixed order ahead of the keysym, whatever their order in the text.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

// One table row: the text fed to the parser and the result it must give.
struct Case {
  std::string text;
  std::optional<Accelerator> parsed;  // none: refused
};

// Builds an expected accelerator from flags in the struct's field order (control, alt, shift,
// super), then the keysym name.
Accelerator keys(bool control, bool alt, bool shift, bool super, std::string key) {
  return Accelerator{control, alt, shift, super, std::move(key)};
}

TEST(ParseAccelerator, Table) {
  const std::vector<Case> cases = {
      {"CommandOrControl+Shift+Space", keys(true, false, true, false, "space")},
      {"cmdorctrl+shift+space", keys(true, false, true, false, "space")},
      {"Ctrl+Alt+Super+Shift+A", keys(true, true, true, true, "a")},
      {"CONTROL+a", keys(true, false, false, false, "a")},
      {"Alt+7", keys(false, true, false, false, "7")},
      {"F1", keys(false, false, false, false, "F1")},
      {"Shift+f24", keys(false, false, true, false, "F24")},
      {"Super+Enter", keys(false, false, false, true, "Return")},
      {"Alt+escape", keys(false, true, false, false, "Escape")},
      {"Ctrl+PageDown", keys(true, false, false, false, "Page_Down")},
      {"Ctrl+Backspace", keys(true, false, false, false, "BackSpace")},
      {"Alt+Up", keys(false, true, false, false, "Up")},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+A", std::nullopt},
      {"Ctrl++A", std::nullopt},
      {"Ctrl+Shift", std::nullopt},        // no key
      {"A+Ctrl", std::nullopt},            // the key comes last
      {"Ctrl+A+B", std::nullopt},          // one key only
      {"Ctrl+CmdOrCtrl+A", std::nullopt},  // the same modifier twice
      {"Meta+A", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"Ctrl+Spacebar", std::nullopt},
      {"Ctrl+ A", std::nullopt},
      {"Ctrl+\xC3\xA9", std::nullopt},
      {std::string(200, 'A'), std::nullopt},
  };
  // A refused row only checks that parsing failed, not the reason. An accepted row that fails
  // stops the whole test through ASSERT and prints the parser's reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.parsed);
    } else {
      EXPECT_FALSE(parsed.has_value());
    }
  }
}

TEST(GtkAcceleratorText, NamesEveryModifierBeforeTheKeysym) {
  EXPECT_EQ(gtk_accelerator_text(*parse_accelerator("CommandOrControl+Shift+Space")),
            "<Control><Shift>space");
  // The text lists super, alt, ctrl, shift in lower case, yet the output must still read Control,
  // Alt, Shift, Super, with "pageup" turned into the keysym Page_Up.
  EXPECT_EQ(gtk_accelerator_text(*parse_accelerator("super+alt+ctrl+shift+pageup")),
            "<Control><Alt><Shift><Super>Page_Up");
}

}  // namespace
}  // namespace quorvane::platform
