#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/accelerator.h"
#include "platform/shell.h"

namespace quorvane::platform {

// One global shortcut as an X11 key grab on the root window (through keybinder, which grabs
// every Caps/Num/Scroll Lock variant and fails when another client already holds the keys).
// UI thread only. Off X11 there is no global grab and binding fails.
class GlobalShortcut {
 public:
  GlobalShortcut() = default;
  ~GlobalShortcut();
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;

  // Runs for every press and release of the bound keys; a held key reports one press.
  void set_handler(std::function<void(ShortcutEvent)> handler) { handler_ = std::move(handler); }
  // Grabs `accelerator` in place of what was grabbed before. On failure nothing is grabbed.
  std::expected<void, std::string> bind(const Accelerator& accelerator);
  void unbind();

 private:
  struct Callbacks;  // keybinder's handler and the X event filter
  friend struct Callbacks;

  void pressed();
  void released(unsigned keycode);

  std::function<void(ShortcutEvent)> handler_;
  std::string bound_;  // keybinder's text of the grabbed keys; empty when none
  unsigned keycode_ = 0;
  bool down_ = false;
  bool filtering_ = false;
};

}  // namespace quorvane::platform
