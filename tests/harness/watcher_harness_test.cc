// The game-folder watcher inside the real harness: the harness keeps running on a pipe while the
// test changes files in a fixture game folder. The watcher polls every 3 seconds of real time, so
// this test is kept to one run with bounded waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The harness as a child process with its stdin and stdout on pipes.
class HarnessProcess {
 public:
  HarnessProcess(const fs::path& config, const fs::path& data, const fs::path& err) {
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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    // The background work must not reach the internet: every site it could call is a closed
    // loopback port.
    for (const char* name :
         {"QUORVANE_SITE_URL", "QUORVANE_UPDATE_URL", "QUORVANE_ADDONS_URL", "ZELVIK_SITE_URL"}) {
      env.push_back(std::string(name) + "=http://127.0.0.1:9");
    }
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

  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next output line, or none when `wait` passes without one.
  std::optional<std::string> next_line(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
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

constexpr std::string_view DATA_EVENT = R"({"event":"wow-data-changed","payload":null})";
constexpr std::string_view ADDONS_EVENT = R"({"event":"addons-changed","payload":null})";

bool is_watch_event(const std::string& line) {
  return line == DATA_EVENT || line == ADDONS_EVENT;
}

class WatcherHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-watch-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  // The watcher's events among the lines printed within `wait`, stopping at the first one.
  std::vector<std::string> watch_events(HarnessProcess& harness, std::chrono::milliseconds wait,
                                        bool stop_at_first) {
    std::vector<std::string> events;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      auto line = harness.next_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) break;
      if (!is_watch_event(*line)) continue;
      events.push_back(*line);
      if (stop_at_first) break;
    }
    return events;
  }

  fs::path root_;
};

TEST_F(WatcherHarness, AnnouncesSavedDataAndAddOnChangesAndNothingElse) {
  const fs::path game = root_ / "World of Warcraft" / "_forever_";
  const fs::path saved = game / "WTF" / "Account" / "ACC" / "SavedVariables" / "Zelvik.lua";
  const fs::path toc = game / "Interface" / "AddOns" / "Zelvik" / "Zelvik.toc";
  write_text(saved, "Zelvik = {}\n");
  write_text(toc, "## Version: 1.0\n");
  set_mtime(saved, 1'700'000'000);
  set_mtime(toc, 1'700'000'000);
  write_text(root_ / "config" / "settings.json", R"({"wowPath": ")" + game.string() + R"("})");

  HarnessProcess harness(root_ / "config", root_ / "data", root_ / "err.txt");
  ASSERT_TRUE(harness.started());

  // Two polls and more without a change: nothing.
  EXPECT_TRUE(watch_events(harness, std::chrono::milliseconds(6500), false).empty());

  set_mtime(saved, 1'700'000'100);
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(DATA_EVENT)});

  set_mtime(toc, 1'700'000'100);
  // A changed .toc is a change of the folder's data as well as of the add-ons.
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(DATA_EVENT)});
  EXPECT_EQ(watch_events(harness, std::chrono::seconds(10), true),
            std::vector<std::string>{std::string(ADDONS_EVENT)});

  EXPECT_EQ(harness.wait_exit(), 0);
}

}  // namespace
