// Starts the real desktop program (the build with test hooks) on a private Xvfb display with a test
// page, or with the real pages and a driver script of the test's own, and reads what the page and
// the shell report as "test: …" lines on its output.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_site.h"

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
  env.emplace_back("QUORVANE_ADDONS_URL=http://127.0.0.1:9/addons/manifest.json");
  return env;
}

// Sets NAME in `env`, replacing an earlier value (the program would read the first one).
void set_env(std::vector<std::string>& env, std::string_view name, const std::string& value) {
  const std::string prefix = std::string(name) + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + value);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from a PNG's header chunk; none when `bytes` is not a PNG.
std::optional<std::pair<unsigned, unsigned>> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  const auto be32 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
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

  // The program's environment, serving the pages in `page_dir` (none: the embedded pages).
  std::vector<std::string> app_environment(std::optional<fs::path> page_dir) {
    auto env = base_environment();
    env.push_back("DISPLAY=" + display_);
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    if (page_dir) env.push_back("QUORVANE_TEST_PAGE_DIR=" + page_dir->string());
    env.push_back(std::string("QUORVANE_TEST_ARTIFACT_DIR=") + QUORVANE_ARTIFACT_DIR);
    return env;
  }
  std::vector<std::string> app_environment() { return app_environment(root_ / "page"); }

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

// The real embedded pages with the test's driver script: the driver reports through the bridge,
// the sign-in link comes out as a line for the test to open against the fake site, and the folder
// dialog is answered without GTK's chooser.
TEST_F(DesktopTest, DriverRunsOnTheRealPagesWithLinksAndFolderDialogAnswered) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  quorvane::test::FakeSite site;
  const fs::path game = root_ / "game folder";
  fs::create_directory(game);
  const fs::path shot = fs::path(QUORVANE_ARTIFACT_DIR) / "home.png";
  fs::remove(shot);

  auto env = app_environment(std::nullopt);
  set_env(env, "QUORVANE_SITE_URL", site.base_url());
  set_env(env, "QUORVANE_ADDONS_URL", site.downloads().manifest_url());
  env.push_back(std::string("QUORVANE_TEST_DRIVER=") + QUORVANE_SOURCE_DIR +
                "/tests/desktop/driver/real_pages.js");
  env.push_back("QUORVANE_TEST_FOLDER_ANSWER=" + game.string());
  Child app({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_GT(app.pid(), 0);
  auto dump = [&] { return "program output:\n" + app.output(); };
  auto starting = [&](const std::string& prefix) {
    return app.wait_line([&](const std::string& l) { return l.starts_with(prefix); });
  };

  ASSERT_TRUE(app.wait_line("test: driver at quorvane://localhost/index.html")) << dump();
  auto heading = starting("test: page heading ");
  ASSERT_TRUE(heading) << dump();
  EXPECT_GT(heading->size(), std::string_view("test: page heading ").size());

  // The test is the browser: it opens the link against the fake site and presses the button.
  auto link = starting("test: open-link ");
  ASSERT_TRUE(link) << dump();
  const std::string url = link->substr(std::string_view("test: open-link ").size());
  EXPECT_TRUE(url.starts_with(site.base_url() + "/app/desktop?")) << url;
  auto visit = quorvane::test::follow_sign_in(url);
  ASSERT_TRUE(visit) << visit.error();
  EXPECT_EQ(visit->status, 200) << visit->body;
  EXPECT_TRUE(app.wait_line(
      R"(test: signed in {"signedIn":true,"email":"player@example.org","battletag":"Player#1234"})"))
      << dump();
  EXPECT_EQ(site.requests_to("/api/app/token").size(), 1u);

  EXPECT_TRUE(app.wait_line("test: folder-dialog Choose the game folder")) << dump();
  EXPECT_TRUE(app.wait_line("test: folder \"" + game.string() + "\"")) << dump();

  // The driver has the page's rights and no more.
  EXPECT_TRUE(app.wait_line("test: refused command plugin:dialog|save not allowed")) << dump();
  EXPECT_TRUE(app.wait_line("test: refused command plugin:opener|open_url not allowed")) << dump();

  for (std::string name : {"../escape.png", "shots/home.png", "home.jpg"}) {
    EXPECT_TRUE(app.wait_line("test: snapshot refused " + name +
                              ": a snapshot name is a plain file name ending in .png"))
        << dump();
  }
  EXPECT_FALSE(fs::exists(fs::path(QUORVANE_ARTIFACT_DIR).parent_path() / "escape.png"));
  ASSERT_TRUE(app.wait_line("test: snapshot " + shot.string())) << dump();
  auto size = png_size(read_bytes(shot));
  ASSERT_TRUE(size) << shot << " is not a PNG";
  EXPECT_EQ(*size, std::pair(1040u, 720u)) << "the main window's visible area";
  ASSERT_TRUE(app.wait_line("test: driver-done")) << dump();
  EXPECT_EQ(app.output().find("driver-error"), std::string::npos) << dump();

  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  auto code = app.wait_exit(30s);
  ASSERT_TRUE(code) << dump();
  EXPECT_EQ(*code, 0) << dump();
}

// The driver is added to the app's own origin only: a page of another origin in the same window
// runs without it.
TEST_F(DesktopTest, DriverStaysOnTheAppsOwnOrigin) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  const fs::path pages = root_ / "origin";
  fs::create_directory(pages);
  for (const char* file : {"foreign.html", "foreign.js"}) {
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "tests/desktop/page" / file, pages / file);
  }
  std::ofstream(pages / "index.html") << "<!doctype html><title>plain</title><p>plain page</p>\n";
  std::ofstream(root_ / "driver.js")
      << "document.title = 'driven ' + location.host;\n"
         "if (location.host === 'localhost') location.href = 'quorvane://foreign/foreign.html';\n";

  auto env = app_environment(pages);
  env.push_back("QUORVANE_TEST_DRIVER=" + (root_ / "driver.js").string());
  Child app({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_GT(app.pid(), 0);
  auto dump = [&] { return "program output:\n" + app.output(); };
  ASSERT_TRUE(app.wait_line("test: title main driven localhost")) << dump();
  ASSERT_TRUE(app.wait_line(
      R"(test: title main foreign {"error":"calls are accepted only from Quorvane's own pages"})"))
      << dump();
  EXPECT_EQ(app.count("test: title main driven foreign"), 0u) << dump();
}

// The shipped program carries none of the test hooks; the test build's copy shows the strings
// looked for are the ones the hooks use.
TEST(ShippedProgram, HasNoTestHooks) {
  const std::string shipped = read_bytes(QUORVANE_PROGRAM);
  const std::string hooked = read_bytes(QUORVANE_TEST_PROGRAM);
  ASSERT_FALSE(shipped.empty());
  // glibc's memmem, fast even in an unoptimised build: the binaries are over a hundred megabytes.
  const auto holds = [](const std::string& bytes, std::string_view mark) {
    return ::memmem(bytes.data(), bytes.size(), mark.data(), mark.size()) != nullptr;
  };
  for (std::string_view mark :
       {"QUORVANE_TEST_DRIVER", "QUORVANE_TEST_FOLDER_ANSWER", "QUORVANE_TEST_PAGE_DIR",
        "QUORVANE_TEST_ARTIFACT_DIR", "test_snapshot", "test_log", "test_hide", "open-link ",
        "folder-dialog ", "a snapshot name is"}) {
    EXPECT_TRUE(holds(hooked, mark)) << mark << " is not a hook string";
    EXPECT_FALSE(holds(shipped, mark)) << "the shipped program holds " << mark;
  }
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
