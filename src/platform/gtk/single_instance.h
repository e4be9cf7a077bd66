#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::platform {

// One running instance per user. The first process takes an exclusive lock on
// "<identifier>.lock" in a folder private to the user and listens on the Unix socket
// "<identifier>.sock" beside it; a later process finds the lock taken, tells the running instance
// through the socket and leaves. The lock goes with the process that holds it (a crash included),
// so a socket left behind is simply replaced. Connections from another user are closed unread.
class SingleInstance {
 public:
  // `dir` defaults to `guard_dir()`.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      std::string_view identifier, std::optional<std::filesystem::path> dir = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another instance holds the guard.
  bool primary() const { return listen_fd_ >= 0; }

  // Second instance: asks the running one to come forward and waits for its acknowledgement.
  std::expected<void, std::string> hand_over();

  // First instance: accepts hand-overs on a thread of the guard's own and calls `on_second` there
  // for each. Connections made before this call wait in the socket's backlog.
  void listen(std::function<void()> on_second);

 private:
  struct Key {};

 public:
  explicit SingleInstance(Key) {}

 private:
  void accept_loop();

  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::function<void()> on_second_;
  std::thread thread_;
};

// $XDG_RUNTIME_DIR when it is a folder private to the user; otherwise "/tmp/<identifier>-<uid>",
// created 0700 and refused unless it is our own private folder (not a link).
std::expected<std::filesystem::path, std::string> guard_dir(std::string_view identifier);

}  // namespace quorvane::platform
