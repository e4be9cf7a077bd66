#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::platform {

// A global shortcut: modifiers and one key. `key` is the key's X keysym name ("a", "5", "F12",
// "space", "Page_Up"), so two texts naming the same keys parse to equal accelerators.
struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key{};

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads "Modifier+...+Key" in any case: modifiers CommandOrControl, CmdOrCtrl, Control and Ctrl
// (all Control), Alt, Shift, Super, each at most once, then one key: a letter, a digit, F1 to
// F24, or a named key (Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, Up, Down, Left, Right). Fails with the reason.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The form GTK's accelerator parser reads: "<Control><Shift>space".
std::string gtk_accelerator_text(const Accelerator& accelerator);

}  // namespace quorvane::platform
