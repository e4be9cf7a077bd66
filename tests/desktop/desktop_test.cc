// Starts the real desktop program (the build with test hooks) on a private Xvfb display with a test
// page, and reads what the page and the shell report as "test: …" lines on its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> find_program(const std::string& name) {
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

std::vector<std::string> base_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    for (std::string_view drop : {"DISPLAY=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                                  "XDG_CONFIG_HOME=", "QUORVANE_", "WAYLAND_DISPLAY="}) {
      if (entry.starts_with(drop)) goto skip;
    }
    env.emplace_back(entry);
  skip:;
  }
  env.emplace_back("NO_AT_BRIDGE=1");
  // The program's own network work (update check, site) goes to a closed loopback port.
  env.emplace_back("QUORVANE_UPDATE_URL=http://127.0.0.1:9/update.json");
  env.emplace_back("QUORVANE_SITE_URL=http://127.0.0.1:9");
  env.emplace_back("ZELVIK_SITE_URL=http://127.0.0.1:9");
  return env;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* sub : {"run", "data", "config", "page"}) fs::create_directory(root_ / sub);
    ::chmod((root_ / "run").c_str(), 0700);
    for (const auto& entry :
         fs::directory_iterator(fs::path(QUORVANE_SOURCE_DIR) / "tests/desktop/page")) {
      fs::copy_file(entry.path(), root_ / "page" / entry.path().filename());
    }
    // The real page-side bridge, so both halves of the protocol meet here.
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "pages/shared/bridge.js",
                  root_ / "page/bridge.js");
    fs::create_directories(QUORVANE_ARTIFACT_DIR);
  }
  void TearDown() override {
    xvfb_.reset();
    fs::remove_all(root_);
  }

  // Starts Xvfb on a free display; answers false when Xvfb is not installed.
  bool start_xvfb() {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{xvfb->string(), "-displayfd", "3", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"},
        base_environment(), fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    display_ = ":" + number;
    return !number.empty();
  }

  std::vector<std::string> app_environment() {
    auto env = base_environment();
    env.push_back("DISPLAY=" + display_);
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("QUORVANE_TEST_PAGE_DIR=" + (root_ / "page").string());
    env.push_back(std::string("QUORVANE_TEST_ARTIFACT_DIR=") + QUORVANE_ARTIFACT_DIR);
    return env;
  }

  fs::path root_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
};

TEST_F(DesktopTest, RunsThePageBridgeSecondLaunchAndQuit) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  Child app({QUORVANE_TEST_PROGRAM}, app_environment());
  ASSERT_GT(app.pid(), 0);
  auto dump = [&] { return "program output:\n" + app.output(); };

  // The main window is shown by start-up; the page answers from inside it.
  ASSERT_TRUE(app.wait_line("test: window main mapped")) << dump();
  auto info = app.wait_line([](const std::string& l) { return l.starts_with("test: app_info "); });
  ASSERT_TRUE(info) << dump();
  EXPECT_EQ(
      *info,
      R"(test: app_info {"version":"0.1.17","platform":"linux","usageUrl":"https://chatgpt.com/settings/usage"})")
      << "member order must survive the bridge";
  EXPECT_TRUE(app.wait_line("test: event settings-changed onboarded=true")) << dump();
  EXPECT_TRUE(app.wait_line("test: refused command no_such_command not found")) << dump();
  EXPECT_TRUE(app.wait_line("test: refused command plugin:dialog|save not allowed")) << dump();
  EXPECT_TRUE(app.wait_line("test: refused command plugin:opener|open_url not allowed")) << dump();
  EXPECT_TRUE(app.wait_line(std::string("test: snapshot ") + QUORVANE_ARTIFACT_DIR + "/main.png"))
      << dump();
  ASSERT_TRUE(app.wait_line("test: page-done")) << dump();

  // The page hid the window and went to a page of another origin: its call is refused.
  ASSERT_TRUE(app.wait_line("test: window main unmapped")) << dump();
  EXPECT_TRUE(app.wait_line(
      R"(test: title main foreign {"error":"calls are accepted only from Quorvane's own pages"})"))
      << dump();

  // A second launch hands over, leaves with 0 and the hidden window comes back.
  const auto mapped_before = app.count("test: window main mapped");
  {
    Child second({QUORVANE_TEST_PROGRAM}, app_environment());
    auto code = second.wait_exit(30s);
    ASSERT_TRUE(code) << "the second launch did not end";
    EXPECT_EQ(*code, 0) << second.output();
    EXPECT_EQ(second.output().find("test: window"), std::string::npos)
        << "the second launch built a window: " << second.output();
  }
  EXPECT_TRUE(app.wait_more("test: window main mapped", mapped_before)) << dump();

  // The tray's Quit (its menu item, activated by the test signal) ends the program with 0.
  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  auto code = app.wait_exit(30s);
  ASSERT_TRUE(code) << dump();
  EXPECT_EQ(*code, 0) << dump();
}

TEST_F(DesktopTest, WithoutADisplayStartUpFailsWithTheShellsError) {
  auto env = base_environment();
  env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
  env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
  Child app({QUORVANE_PROGRAM}, env);
  auto code = app.wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(app.wait_line("error while starting Quorvane: cannot open display: (none)", 5s))
      << app.output();
}

}  // namespace
