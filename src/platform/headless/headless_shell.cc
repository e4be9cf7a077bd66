/*
 * Keeps windows, tray menu, shortcut, opened links and exit requests as in-memory state under one
 * mutex. It turns outward actions (show, hide, events, channel messages, links, hotkey changes,
 * exit and restart) into one JSON object per line handed to the sink. Getters such as window,
 * opened_links and tray return copies. fail_open_link and hold_keys make later open_link and
 * register_shortcut calls fail. Handlers are copied under the lock and called after it is
 * released, and write also runs outside the lock, so a handler or sink may call back into the
 * shell.
 */
#include "platform/headless/headless_shell.h"

#include "base/json.h"

namespace quorvane::platform {

namespace {

std::expected<void, std::string> no_window(std::string_view label) {
  return std::unexpected("window not found: " + std::string(label));
}

}  // namespace

// A label given twice keeps one entry; every window starts with WindowState's defaults.
HeadlessShell::HeadlessShell(Sink sink, std::vector<std::string> windows) : sink_(std::move(sink)) {
  for (auto& label : windows) windows_.emplace(std::move(label), WindowState{});
}

// Builds {"shell": kind, "value": value}; without a sink nothing is sent.
void HeadlessShell::write(std::string_view kind, const base::Value& value) {
  base::Map line;
  line.append("shell", base::Value(std::string(kind)));
  line.append("value", value);
  if (sink_) sink_(base::to_json(base::Value(std::move(line))));
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::expected<void, std::string> HeadlessShell::show(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    it->second.visible = true;
  }
  write("show", base::Value(label));
  return {};
}

std::expected<void, std::string> HeadlessShell::hide(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    // Hiding also drops the focus.
    it->second.visible = false;
    it->second.focused = false;
  }
  write("hide", base::Value(label));
  return {};
}

std::expected<void, std::string> HeadlessShell::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // Clears every window's focus first, so at most one is focused; focus and unminimize write no
  // line.
  for (auto& [name, state] : windows_) state.focused = false;
  it->second.focused = true;
  return {};
}

std::expected<void, std::string> HeadlessShell::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.minimized = false;
  return {};
}

bool HeadlessShell::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool HeadlessShell::is_focused(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.focused;
}

std::expected<void, std::string> HeadlessShell::emit_all(std::string_view event,
                                                         const base::Value& payload) {
  // Needs no known window and never fails.
  base::Map line;
  line.append("event", base::Value(event));
  line.append("payload", payload);
  if (sink_) sink_(base::to_json(base::Value(std::move(line))));
  return {};
}

std::expected<void, std::string> HeadlessShell::emit_to(std::string_view label,
                                                        std::string_view event,
                                                        const base::Value& payload) {
  if (!has_window(label)) return no_window(label);
  base::Map line;
  line.append("event", base::Value(event));
  line.append("payload", payload);
  // Same shape as emit_all's line plus the window label.
  line.append("window", base::Value(label));
  if (sink_) sink_(base::to_json(base::Value(std::move(line))));
  return {};
}

std::expected<void, std::string> HeadlessShell::send_channel(std::string_view label,
                                                             std::uint64_t channel,
                                                             const base::Value& message) {
  if (!has_window(label)) return no_window(label);
  base::Map line;
  // The line names the channel but not the window, though the window must exist.
  line.append("channel", base::Value(channel));
  line.append("message", message);
  if (sink_) sink_(base::to_json(base::Value(std::move(line))));
  return {};
}

std::expected<void, std::string> HeadlessShell::set_tray(TrayMenu menu) {
  std::lock_guard lock(mutex_);
  // While tray_failure_ holds a reason, the earlier tray stays.
  if (tray_failure_) return std::unexpected(*tray_failure_);
  tray_ = std::move(menu);
  return {};
}

std::expected<void, std::string> HeadlessShell::open_link(std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    // A set failure returns before the link is recorded or written.
    if (open_link_failure_) return std::unexpected(*open_link_failure_);
    links_.emplace_back(url);
  }
  write("open-link", base::Value(url));
  return {};
}

void HeadlessShell::fail_open_link(std::string reason) {
  std::lock_guard lock(mutex_);
  open_link_failure_ = std::move(reason);
}

void HeadlessShell::set_shortcut_handler(std::function<void(ShortcutEvent)> handler) {
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}

std::expected<void, std::string> HeadlessShell::register_shortcut(const Accelerator& accelerator) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& held : held_) {
      // Keys put aside by hold_keys are refused; otherwise the new accelerator replaces any
      // earlier one, since only one is kept.
      if (held == accelerator) return std::unexpected("keys held by another program");
    }
    shortcut_ = accelerator;
  }
  write("hotkey", base::Value(gtk_accelerator_text(accelerator)));
  return {};
}

void HeadlessShell::unregister_shortcuts() {
  {
    std::lock_guard lock(mutex_);
    shortcut_.reset();
  }
  // A null value in the hotkey line means no shortcut.
  write("hotkey", base::Value());
}

void HeadlessShell::hold_keys(Accelerator accelerator) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(accelerator));
}

bool HeadlessShell::shortcut(ShortcutEvent event) {
  std::function<void(ShortcutEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    // False only when nothing is registered; a missing handler still counts as handled.
    if (!shortcut_) return false;
    handler = shortcut_handler_;
  }
  if (handler) handler(event);
  return true;
}

std::optional<Accelerator> HeadlessShell::registered_shortcut() const {
  std::lock_guard lock(mutex_);
  return shortcut_;
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  write("exit", base::Value(code));
  // The second argument tells the exit handler whether to restart: false here, true with code 0
  // from restart.
  if (exit_handler_) exit_handler_(code, false);
}

void HeadlessShell::restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  write("restart", base::Value());
  if (exit_handler_) exit_handler_(0, true);
}

bool HeadlessShell::click_tray(std::string_view item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    // False when no tray was set; the item id goes to on_item unchecked.
    if (!tray_) return false;
    handler = tray_->on_item;
  }
  if (handler) handler(item_id);
  return true;
}

// A copy, read by the caller without the lock; an unknown label gives nullopt.
std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessShell::opened_links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::optional<TrayMenu> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace quorvane::platform
