/*
 * Tests the overlay routines against the fixture's shell, which records each window's visibility
 * and focus and keeps the emitted event lines. The Overlay fixture starts an app with a main
 * window and an overlay window. place() sets up the wanted window state and then clears the
 * recorded lines, so each case counts only its own events. The cases cover the hotkey toggle,
 * registering a hotkey and rolling it back, pending questions, closing the overlay, and an app
 * started with no overlay window.
 */
#include "app/overlay.h"

#include <gtest/gtest.h>

#include "app/test_fixture.h"

namespace quorvane::app {
namespace {

using platform::ShortcutEvent;

class Overlay : public testing::AppFixture {
 protected:
  void SetUp() override { start({"main", "overlay"}); }

  // The overlay as the test wants it before the action, and the output cleared.
  void place(bool visible, bool focused) {
    // Showing comes before focusing, and any hiding comes last, so focus is only given to a window
    // that is already shown.
    if (visible) (void)shell_->show("overlay");
    if (focused) (void)shell_->focus("overlay");
    if (!focused) (void)shell_->focus("main");
    if (!visible) (void)shell_->hide("overlay");
    clear_lines();
  }
  bool overlay_visible() { return shell_->window("overlay")->visible; }
  bool overlay_focused() { return shell_->window("overlay")->focused; }
  int shown_events() {
    int n = 0;
    for (const auto& line : lines()) {
      // Matches whole lines of the compact event JSON; the comparison adds 0 or 1 per line.
      n += line == R"({"event":"overlay-shown","payload":null,"window":"overlay"})";
    }
    return n;
  }
  // take_question answers the pending question as JSON text; a second call answers null, as the
  // tests below check.
  std::string taken() { return to_json(call("take_question").value); }
};

TEST_F(Overlay, TheHotkeyBringsTheOverlayForwardAndHidesItOnlyWhenItHasTheFocus) {
  struct Case {
    const char* name;
    bool visible, focused;
    ShortcutEvent event;
    bool visible_after, shown_event;
  };
  // Only a press on an overlay that is both visible and focused hides it. A press on a hidden or
  // unfocused overlay shows it and emits one event. Releases change nothing and emit nothing.
  const Case cases[] = {
      {"hidden, pressed", false, false, ShortcutEvent::Pressed, true, true},
      {"behind another window, pressed", true, false, ShortcutEvent::Pressed, true, true},
      {"in front, pressed", true, true, ShortcutEvent::Pressed, false, false},
      {"hidden, released", false, false, ShortcutEvent::Released, false, false},
      {"in front, released", true, true, ShortcutEvent::Released, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.visible, c.focused);
    on_global_shortcut(*app_, c.event);
    EXPECT_EQ(overlay_visible(), c.visible_after);
    // Focus is checked only in the cases where the overlay was shown.
    if (c.shown_event) {
      EXPECT_TRUE(overlay_focused());
    }
    EXPECT_EQ(shown_events(), c.shown_event ? 1 : 0);
  }
}

// Startup registers no shortcut, so the shell's press reports false. Once set_hotkey registers
// keys, the press goes through and shows the overlay.
TEST_F(Overlay, StartUpListensForTheShortcutButRegistersNone) {
  EXPECT_EQ(shell_->registered_shortcut(), std::nullopt);
  EXPECT_FALSE(shell_->shortcut(ShortcutEvent::Pressed));

  ASSERT_TRUE(set_hotkey(*app_, "Alt+F9").has_value());
  EXPECT_TRUE(shell_->shortcut(ShortcutEvent::Pressed));
  EXPECT_TRUE(overlay_visible());
}

TEST_F(Overlay, SetHotkeyKeepsWhatWorksWhenTheNewKeysDoNot) {
  ASSERT_TRUE(set_hotkey(*app_, "Ctrl+Shift+K").has_value());
  // Held keys cannot be registered by the shell, which produces the taken case below.
  shell_->hold_keys(*platform::parse_accelerator("ctrl+alt+q"));
  const Settings before = app_->state->settings.snapshot();
  ASSERT_EQ(before.hotkey, "Ctrl+Shift+K");

  struct Case {
    const char* text;
    std::string_view answer;
  };
  // A modifier with no key and an unknown modifier both fail parsing. CommandOrControl+Alt+Q
  // parses to the held keys and is refused at registration. In every case the old shortcut stays
  // registered and the settings are unchanged.
  const Case cases[] = {{"Ctrl+Shift", KEYS_UNUSABLE},
                        {"Hyper+K", KEYS_UNUSABLE},
                        {"CommandOrControl+Alt+Q", KEYS_TAKEN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto set = set_hotkey(*app_, c.text);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.answer);
    EXPECT_EQ(shell_->registered_shortcut(), platform::parse_accelerator("Ctrl+Shift+K"));
    EXPECT_EQ(app_->state->settings.snapshot(), before);
  }
}

TEST_F(Overlay, SetHotkeyStoresTheTextAsGivenAndClearsTheError) {
  {
    std::lock_guard lock(app_->state->hotkey_mutex);
    app_->state->hotkey_error = "old trouble";
  }
  // Mixed-case text is stored verbatim, while the registered accelerator equals the parsed
  // canonical form.
  auto set = set_hotkey(*app_, "cmdorctrl+SHIFT+space");
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->hotkey, "cmdorctrl+SHIFT+space");
  EXPECT_EQ(load_settings(settings_file()).hotkey, "cmdorctrl+SHIFT+space");
  EXPECT_EQ(shell_->registered_shortcut(), platform::parse_accelerator("Control+Shift+Space"));
  EXPECT_TRUE(call("hotkey_error").value.is_null());
}

TEST_F(Overlay, AskInOverlayLeavesOneTrimmedQuestionAndShowsTheOverlay) {
  // 600 characters of two bytes each: the cut is by characters.
  std::string long_question;
  for (int i = 0; i < 600; ++i) long_question += "\xC3\xA9";
  struct Case {
    std::optional<std::string> question;
    std::optional<std::string> character;
    std::string taken;
  };
  // The long case expects 1000 bytes, which is 500 two-byte characters, the cut ask_in_overlay
  // makes. Whitespace-only text gives a null question. A character without a question still leaves
  // a pending entry.
  const std::vector<Case> cases = {
      {"  Where is my hearthstone?\n", std::nullopt,
       R"({"question":"Where is my hearthstone?","character":null})"},
      {long_question, "eu-realm-Ann",
       R"({"question":")" + long_question.substr(0, 1000) + R"(","character":"eu-realm-Ann"})"},
      {"   \t ", std::nullopt, R"({"question":null,"character":null})"},
      {std::nullopt, "eu-realm-Bo", R"({"question":null,"character":"eu-realm-Bo"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    place(false, false);
    ASSERT_TRUE(ask_in_overlay(*app_, c.question, c.character).has_value());
    EXPECT_TRUE(overlay_visible());
    EXPECT_EQ(shown_events(), 1);
    EXPECT_EQ(taken(), c.taken);
    // Taking the question consumes it, so nothing waits afterwards.
    EXPECT_EQ(taken(), "null");
    if (c.character) {
      EXPECT_EQ(app_->state->settings.snapshot().selected_character, c.character);
    }
  }
}

TEST_F(Overlay, OnlyTheLatestQuestionWaits) {
  ASSERT_TRUE(ask_in_overlay(*app_, "first", std::nullopt).has_value());
  // The second call overwrites the first rather than queueing behind it.
  ASSERT_TRUE(ask_in_overlay(*app_, "second", std::nullopt).has_value());
  EXPECT_EQ(taken(), R"({"question":"second","character":null})");
  EXPECT_EQ(taken(), "null");
}

TEST_F(Overlay, ClosingTheOverlayHidesItAndShowOverlayBringsItBack) {
  ASSERT_TRUE(call("show_overlay").ok);
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(shown_events(), 1);
  // Closing hides the overlay but keeps the window, so show_overlay can bring it back.
  on_window_close_requested(*app_, "overlay");
  EXPECT_FALSE(overlay_visible());
  EXPECT_TRUE(shell_->has_window("overlay"));
}

using WithoutOverlay = testing::AppFixture;

TEST_F(WithoutOverlay, TheOverlayRoutinesFindNothingToDo) {
  // start() without window names gives an app with no overlay window, so every routine returns at
  // its has_window check.
  start();
  clear_lines();
  on_global_shortcut(*app_, ShortcutEvent::Pressed);
  show_overlay_window(*app_);
  hide_overlay_window(*app_);
  // No lines means no event was emitted, including by the shortcut press.
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace quorvane::app
