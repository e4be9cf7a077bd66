#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "config/config.h"
#include "platform/shell.h"

namespace quorvane::platform {

// One call from a page, with the label of the window it came from (known natively).
struct BridgeCall {
  std::string name;
  base::Value args;
  std::string window;
  // Answers the page; may be called from any thread, exactly once.
  std::function<void(bool ok, base::Value value)> reply;
};

struct GtkShellHooks {
  // The program's own commands; false when the name is not one of them.
  std::function<bool(BridgeCall)> on_command;
  // The user asked to close a window; the window stays until the hook hides it.
  std::function<void(std::string_view label)> on_close_requested;
  // Replaces the process with the program file now on disk; returns only on failure, with the
  // reason. Without it the shell re-runs /proc/self/exe.
  std::function<std::string()> restart_in_place;
};

// The desktop shell on GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator. Windows come from the
// compiled-in definitions (those with `create`), hidden; pages load from the app's own scheme.
// The thread that calls `create` becomes the UI thread: every GTK call happens there, and the
// Shell methods, callable from any thread, hand their work to it without waiting (but for
// `register_shortcut`, whose outcome is the grab's, `open_link`, whose outcome is the browser's,
// and `is_focused`, whose answer is the display server's).
class GtkShell : public Shell {
 public:
  // Initialises GTK; fails when there is no display. `argv` is kept for a restart.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(
      const config::AppConfig& config, std::vector<std::string> argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Set before `run`; pages' calls wait in the event loop until then.
  void set_hooks(GtkShellHooks hooks);
  // Runs the event loop until `exit` or `restart`; answers the exit code.
  int run();

  bool has_window(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  bool is_visible(std::string_view label) override;
  // The keyboard focus as the display server holds it (see input_focus.h): a key grab, the global
  // shortcut's own among them, does not take it away. Off the UI thread it waits for that
  // thread's answer, and answers false when the UI thread does not answer.
  bool is_focused(std::string_view label) override;
  std::expected<void, std::string> emit_all(std::string_view event,
                                            const base::Value& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const base::Value& payload) override;
  // Calls globalThis.__quorvane_channel(N, TEXT) in that window's page with the message's JSON.
  std::expected<void, std::string> send_channel(std::string_view label, std::uint64_t channel,
                                                const base::Value& message) override;
  std::expected<void, std::string> set_tray(TrayMenu menu) override;
  // Hands an http(s) link to the desktop's default browser through GIO. Waits for the UI
  // thread's answer: fails with GIO's own text when no browser could be started (none is
  // registered, say), and with "the desktop did not answer" when the UI thread does not answer.
  std::expected<void, std::string> open_link(std::string_view url) override;
  void set_shortcut_handler(std::function<void(ShortcutEvent)> handler) override;
  // An X11 key grab. Waits for the UI thread's answer, and fails with a "hotkey: ..." line when
  // another client holds the keys or the display is not X11.
  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator) override;
  void unregister_shortcuts() override;
  void exit(int code) override;
  void restart() override;

  struct Impl;

 private:
  struct Key {};

 public:
  GtkShell(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::platform
