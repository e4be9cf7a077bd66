#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace quorvane::platform {

// A shell without a screen: it keeps window state in memory and reports every request as one
// JSON line through `sink` ({"shell":"show","value":"main"}, {"event":NAME,"payload":VALUE}).
// Tests and the harness read those lines to see what the core asked for.
class HeadlessShell : public Shell {
 public:
  using Sink = std::function<void(std::string line)>;
  struct WindowState {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
  };

  // `windows` are the labels that exist (created hidden); the overlay is never among them.
  HeadlessShell(Sink sink, std::vector<std::string> windows = {"main"});

  bool has_window(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  bool is_visible(std::string_view label) override;
  bool is_focused(std::string_view label) override;
  std::expected<void, std::string> emit_all(std::string_view event,
                                            const base::Value& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const base::Value& payload) override;
  // Written as {"channel":N,"message":VALUE}.
  std::expected<void, std::string> send_channel(std::string_view label, std::uint64_t channel,
                                                const base::Value& message) override;
  std::expected<void, std::string> set_tray(TrayMenu menu) override;
  std::expected<void, std::string> open_link(std::string_view url) override;
  void set_shortcut_handler(std::function<void(ShortcutEvent)> handler) override;
  // Written as {"shell":"hotkey","value":"<Control><Shift>space"}; unregistering as null.
  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator) override;
  void unregister_shortcuts() override;
  void exit(int code) override;
  void restart() override;

  // Simulates a click on a tray menu item; false when there is no tray.
  bool click_tray(std::string_view item_id);
  // Makes set_tray fail, as when there is no notification area.
  void fail_tray(std::string reason) { tray_failure_ = std::move(reason); }
  // Makes open_link fail with `reason` from now on, as when no browser is registered; a link
  // that did not open is neither recorded nor written.
  void fail_open_link(std::string reason);
  // Called after an exit or restart request has been written.
  void on_exit(std::function<void(int code, bool restart)> handler) {
    exit_handler_ = std::move(handler);
  }

  // Another program takes these keys: registering them fails from now on.
  void hold_keys(Accelerator accelerator);
  // The registered shortcut's keys go down or up; false when none is registered.
  bool shortcut(ShortcutEvent event);
  std::optional<Accelerator> registered_shortcut() const;

  std::optional<WindowState> window(std::string_view label) const;
  std::vector<std::string> opened_links() const;
  std::optional<TrayMenu> tray() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;

 private:
  void write(std::string_view kind, const base::Value& value);

  Sink sink_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::vector<std::string> links_;
  std::optional<TrayMenu> tray_;
  std::optional<std::string> tray_failure_;
  std::optional<std::string> open_link_failure_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::function<void(int, bool)> exit_handler_;
  std::function<void(ShortcutEvent)> shortcut_handler_;
  std::optional<Accelerator> shortcut_;
  std::vector<Accelerator> held_;
};

}  // namespace quorvane::platform
