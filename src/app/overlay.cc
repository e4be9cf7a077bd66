/*
 * Shows, hides and toggles the overlay window through the app's shell, changes the global hotkey,
 * and hands a question to the overlay page. Each window routine first checks that an overlay
 * window exists and returns if it does not. The toggle reads the window's visibility and focus to
 * choose between showing and hiding. set_hotkey parses the new keys, swaps the shell's registered
 * shortcut and only then writes the settings. ask_in_overlay stores the selected character, leaves
 * a trimmed question under the question mutex and shows the overlay.
 */
#include "app/overlay.h"

#include "base/text.h"

namespace quorvane::app {
namespace {

// The first `n` characters of valid UTF-8 text (a continuation byte never starts one).
std::string first_chars(std::string text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so they are neither counted nor used as a
    // cut point; a cut therefore never splits a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reaching a lead byte after n characters have been counted means the text is longer than n.
    // Cutting just before that byte keeps n whole characters: n = 2 over three two-byte characters
    // cuts at byte 4. Text of n characters or fewer runs off the end and is returned whole.
    if (seen == n) {
      text.resize(i);
      break;
    }
    ++seen;
  }
  return text;
}

}  // namespace

void show_overlay_window(App& app) {
  auto& shell = app.shell();
  if (!shell.has_window(OVERLAY)) return;
  (void)shell.unminimize(OVERLAY);
  (void)shell.show(OVERLAY);
  (void)shell.focus(OVERLAY);
  (void)shell.emit_to(OVERLAY, "overlay-shown", base::Value());
}

void hide_overlay_window(App& app) {
  auto& shell = app.shell();
  if (!shell.has_window(OVERLAY)) return;
  (void)shell.hide(OVERLAY);
}

void on_global_shortcut(App& app, platform::ShortcutEvent event) {
  // A release is ignored, so one press and release of the keys toggles the overlay once.
  if (event != platform::ShortcutEvent::Pressed) return;
  auto& shell = app.shell();
  if (!shell.has_window(OVERLAY)) return;
  // Visible behind the game is not enough to hide it: the press brings it to the front.
  if (shell.is_visible(OVERLAY) && shell.is_focused(OVERLAY)) {
    hide_overlay_window(app);
  } else {
    show_overlay_window(app);
  }
}

std::expected<platform::Accelerator, std::string> parse_hotkey(std::string_view text) {
  auto parsed = platform::parse_accelerator(text);
  if (!parsed) return std::unexpected(std::string(KEYS_UNUSABLE));
  return std::move(*parsed);
}

std::expected<Settings, std::string> set_hotkey(App& app, std::string_view accelerator) {
  // The old hotkey is read before anything changes, so a failed registration can put the previous
  // shortcut back.
  const std::string old = app.state->settings.snapshot().hotkey;
  auto wanted = parse_hotkey(accelerator);
  if (!wanted) return std::unexpected(wanted.error());
  auto& shell = app.shell();
  // Every shortcut is unregistered before the new keys are tried. On failure, the old text is
  // parsed again and re-registered, and that result is ignored. If the old text does not parse, no
  // shortcut is left registered.
  shell.unregister_shortcuts();
  if (auto registered = shell.register_shortcut(*wanted); !registered) {
    if (auto previous = parse_hotkey(old)) (void)shell.register_shortcut(*previous);
    return std::unexpected(std::string(KEYS_TAKEN));
  }
  {
    // The stored hotkey error is cleared as soon as the new shortcut is in place, before the save.
    // A failed save then returns the store's error while the new shortcut stays registered.
    std::lock_guard lock(app.state->hotkey_mutex);
    app.state->hotkey_error.reset();
  }
  // The text is stored exactly as given, not in the parsed form, so the settings show what the
  // user typed.
  return app.state->settings.change([&](Settings& s) { s.hotkey = std::string(accelerator); });
}

std::expected<void, std::string> ask_in_overlay(App& app, std::optional<std::string> question,
                                                std::optional<std::string> character) {
  // The character is saved first. If that save fails, the function returns before anything is left
  // pending or shown.
  if (character) {
    auto chosen =
        app.state->settings.change([&](Settings& s) { s.selected_character = character; });
    if (!chosen) return std::unexpected(chosen.error());
  }
  std::optional<std::string> asked;
  if (question) {
    // The question is trimmed first, then cut to MAX_QUESTION_CHARS characters. A question that is
    // blank after trimming becomes none.
    std::string text = first_chars(base::trim_unicode_whitespace(*question), MAX_QUESTION_CHARS);
    if (!text.empty()) asked = std::move(text);
  }
  {
    // This overwrites any earlier pending question, so only the latest one waits. The character
    // goes in as given, even when there is no question.
    std::lock_guard lock(app.state->question_mutex);
    app.state->pending_question = PendingQuestion{std::move(asked), std::move(character)};
  }
  show_overlay_window(app);
  return {};
}

}  // namespace quorvane::app
