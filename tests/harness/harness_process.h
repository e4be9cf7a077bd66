#pragma once

// The harness as a child process for tests that act while it runs.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane::test {

// The next line a child wrote to the pipe `fd` (without its newline), keeping what follows it in
// `buffer`; none when `wait` passes first, or the pipe ends or is closed (`fd` < 0).
inline std::optional<std::string> read_line(int fd, std::string& buffer,
                                            std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// The harness as a child process with its stdin and stdout on pipes.
class HarnessProcess {
 public:
  // `env` overrides the inherited environment; by default every site the harness could call is a
  // closed loopback port, so nothing reaches the internet.
  HarnessProcess(const std::filesystem::path& config, const std::filesystem::path& data,
                 const std::filesystem::path& err,
                 std::map<std::string, std::string> env_overrides = {},
                 std::vector<std::string> extra_args = {}) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> args = {QUORVANE_HARNESS, "--config-dir", config.string(),
                                     "--data-dir", data.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    for (const char* name :
         {"QUORVANE_SITE_URL", "QUORVANE_UPDATE_URL", "QUORVANE_ADDONS_URL", "ZELVIK_SITE_URL"}) {
      env_overrides.try_emplace(name, "http://127.0.0.1:9");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!env_overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : env_overrides) env.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (::posix_spawn(&pid_, QUORVANE_HARNESS, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~HarnessProcess() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes one request line.
  bool send(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty() && stdin_ >= 0) {
      const ssize_t put = ::write(stdin_, rest.data(), rest.size());
      if (put <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    return rest.empty();
  }

  // Output lines until one starts with `prefix` (that one included), or none within `wait`.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds wait,
                                           std::vector<std::string>* seen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (seen) seen->push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next output line, or none when `wait` passes without one.
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    return read_line(stdout_, buffer_, wait);
  }

  // Ends the process at once with SIGKILL, as a crash or the player's kill would, and reaps it.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits for the process to end after its input was closed; its exit code.
  int wait_exit() {
    close_input();
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace quorvane::test
