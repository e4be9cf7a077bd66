// Starts the real desktop program (the build with test hooks) on a private Xvfb display with a test
// page, and reads what the page and the shell report as "test: …" lines on its output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::desktop_test::Child;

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
    auto display = quorvane::desktop_test::start_xvfb(base_environment(), xvfb_);
    if (!display) return false;
    display_ = *display;
    return true;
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
