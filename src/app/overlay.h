#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/settings.h"
#include "platform/accelerator.h"
#include "platform/shell.h"

namespace quorvane::app {

inline constexpr std::string_view OVERLAY = "overlay";
inline constexpr std::string_view KEYS_UNUSABLE =
    "Those keys can't be used. Try another combination.";
inline constexpr std::string_view KEYS_TAKEN =
    "Another app already uses those keys. Try another combination.";
inline constexpr std::size_t MAX_QUESTION_CHARS = 500;

// Brings the overlay forward (un-minimised, shown, focused; each step's failure ignored) and tells
// its page "overlay-shown". Without an overlay window nothing happens.
void show_overlay_window(App& app);
// Hides the overlay when there is one; also what closing it does.
void hide_overlay_window(App& app);

// The global shortcut's handler: a press hides the overlay when it is visible and focused, and
// brings it forward in every other case; a release does nothing.
void on_global_shortcut(App& app, platform::ShortcutEvent event);

std::expected<platform::Accelerator, std::string> parse_hotkey(std::string_view text);

// Registers `accelerator` in place of whatever was registered and stores it in the settings.
// Text that does not parse changes nothing; keys that cannot be taken put the old hotkey back.
// The new shortcut stays registered even when the settings cannot be saved.
std::expected<Settings, std::string> set_hotkey(App& app, std::string_view accelerator);

// Makes `character` the selected one (when given), leaves the question for the overlay page
// (trimmed, at most 500 characters, blank = none) and brings the overlay forward.
std::expected<void, std::string> ask_in_overlay(App& app, std::optional<std::string> question,
                                                std::optional<std::string> character);

}  // namespace quorvane::app
