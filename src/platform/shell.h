#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/accelerator.h"

namespace quorvane::platform {

enum class ShortcutEvent { Pressed, Released };

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
};

struct TrayMenu {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  std::function<void(std::string_view item_id)> on_item;
};

// What the core needs of a desktop shell. Windows are addressed by label ("main", "overlay").
// Every method may be called from any thread; implementations hop to their UI thread themselves
// and make the caller wait for the UI just for answers the desktop alone has (a key grab, the
// focus, whether a browser started), and then for a bounded time.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  virtual bool is_focused(std::string_view label) = 0;

  // Queues an event for every window, or for one; never blocks the emitter.
  virtual std::expected<void, std::string> emit_all(std::string_view event,
                                                    const base::Value& payload) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const base::Value& payload) = 0;
  // Queues one message for channel `channel` of the page in window `label` (a page passes a
  // channel as a command argument to receive a sequence of messages). Messages of one channel
  // arrive in the order they were sent; the sender never waits for the page, and a page that no
  // longer listens drops them.
  virtual std::expected<void, std::string> send_channel(std::string_view label,
                                                        std::uint64_t channel,
                                                        const base::Value& message) = 0;

  virtual std::expected<void, std::string> set_tray(TrayMenu menu) = 0;
  // Opens a web link in the user's browser (never through a shell). Fails with the opener's own
  // text when no browser could be started, so a caller that would wait for the browser does not.
  virtual std::expected<void, std::string> open_link(std::string_view url) = 0;

  // The global shortcut: keys that reach the program whatever window has the focus. The handler
  // is set once at start and runs on the UI thread for every press and release of the
  // registered accelerator. Registering fails with the reason when the keys cannot be taken
  // (another program holds them, or the desktop offers no global grab); an accelerator that does
  // not parse never gets this far.
  virtual void set_shortcut_handler(std::function<void(ShortcutEvent)> handler) = 0;
  virtual std::expected<void, std::string> register_shortcut(const Accelerator& accelerator) = 0;
  virtual void unregister_shortcuts() = 0;

  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

}  // namespace quorvane::platform
