#pragma once

// Child processes for the desktop tests: a program whose output is read line by line, and a
// private Xvfb display.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A child process whose output (stdout and stderr) is collected line by line.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        int extra_fd = -1) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~Child() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for a line that `matches`; answers it.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& matches,
                                       std::chrono::seconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& line : lines_) {
        if (matches(line)) {
          found = line;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::optional<std::string> wait_line(const std::string& exact, std::chrono::seconds t = 60s) {
    return wait_line([&](const std::string& l) { return l == exact; }, t);
  }
  // How many lines have been written so far.
  size_t line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Waits for a line after the first `from` that `matches`; answers it.
  std::optional<std::string> wait_line_after(size_t from,
                                             const std::function<bool(const std::string&)>& matches,
                                             std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (matches(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  size_t count(const std::string& exact) {
    std::lock_guard lock(mutex_);
    return std::count(lines_.begin(), lines_.end(), exact);
  }
  // Waits until `exact` has been written more than `seen` times.
  bool wait_more(const std::string& exact, size_t seen, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return size_t(std::count(lines_.begin(), lines_.end(), exact)) > seen || closed_;
    }) && size_t(std::count(lines_.begin(), lines_.end(), exact)) > seen;
  }

  std::optional<int> wait_exit(std::chrono::seconds timeout = 30s) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
      auto n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// Starts Xvfb on a free display with `env`; answers the display name (":N"), or nothing when
// Xvfb is not installed. The server lives as long as `server`.
inline std::optional<std::string> start_xvfb(const std::vector<std::string>& env,
                                             std::unique_ptr<Child>& server) {
  auto xvfb = find_program("Xvfb");
  if (!xvfb) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  server =
      std::make_unique<Child>(std::vector<std::string>{xvfb->string(), "-displayfd", "3", "-screen",
                                                       "0", "1280x800x24", "-nolisten", "tcp"},
                              env, fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

// Removes a test's folder. WebKit's helper processes live as long as the process that started them,
// and its network process may still be writing its storage into the folder: a removal that meets
// an entry made meanwhile is tried again, and a folder left behind is no failure of the test.
inline void remove_when_quiet(const fs::path& root) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  while (fs::remove_all(root, ec) == static_cast<std::uintmax_t>(-1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace quorvane::desktop_test
