// Starts the real desktop program (the build with test hooks) on a private Xvfb display with a test
// page, or with the real pages and a driver script of the test's own, and reads what the page and
// the shell report as "test: …" lines on its output. The overlay's tests run the build with the
// assistant on, under a window manager, and press keys through XTest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_site.h"
#include "tests/support/run_program.h"

// Last: Xlib's macros (None, Bool, Status…) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::desktop_test::Child;
using quorvane::desktop_test::find_program;
using quorvane::test::run_program;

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

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> lines_after(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// A listener on a free loopback port standing in for a web proxy: it takes one connection and
// answers the first line sent on it.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

  // The first line of the first connection, or none within `timeout`; reads at most 4 KiB.
  std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return std::nullopt;
    std::string received;
    char buffer[512];
    pollfd reading{peer, POLLIN, 0};
    while (received.find("\r\n") == std::string::npos && received.size() < 4096 &&
           ::poll(&reading, 1, static_cast<int>(timeout.count())) == 1) {
      const auto n = ::read(peer, buffer, sizeof(buffer));
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(peer);
    const auto end = received.find("\r\n");
    if (end == std::string::npos) return std::nullopt;
    return received.substr(0, end);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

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
    quorvane::desktop_test::remove_when_quiet(root_);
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
  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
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

  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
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

// Messages the page sends are values in the shell's own JavaScriptCore heap, so enough of them make
// its collector run, which suspends the main thread with a signal of its own. Taken for the test's
// Quit, that signal ended the program, crashed it or stalled it; the test's Quit still works.
TEST_F(DesktopTest, TheShellOutlivesItsJavaScriptCollectorAndQuitsOnTheTestSignal) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  const fs::path pages = root_ / "plain";
  fs::create_directory(pages);
  std::ofstream(pages / "index.html") << "<!doctype html><title>plain</title><p>plain page</p>\n";
  // Twenty mebibytes of message strings, one at a time.
  std::ofstream(root_ / "driver.js")
      << "(async () => {\n"
         "  const native = window.webkit.messageHandlers.quorvane;\n"
         "  const send = (cmd, args) => native.postMessage(JSON.stringify({ cmd, args }));\n"
         "  const pad = 'x'.repeat(1 << 20);\n"
         "  for (let i = 0; i < 20; ++i) await send('no_such_command', { pad: pad + i });\n"
         "  await send('test_log', { line: 'messages sent' });\n"
         "})();\n";

  auto env = app_environment(pages);
  env.push_back("QUORVANE_TEST_DRIVER=" + (root_ / "driver.js").string());
  Child app({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_GT(app.pid(), 0);
  auto dump = [&] { return "program output:\n" + app.output(); };
  // Two seconds alone; the sanitizer build with every suite running at once on eight processors
  // took up to 40.
  ASSERT_TRUE(app.wait_line("test: messages sent", 120s)) << dump();
  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
  const auto code = app.wait_exit(30s);
  ASSERT_TRUE(code) << dump();
  EXPECT_EQ(*code, 0) << dump();
}

// The test build's pages reach no host on the internet: a request for the game's icon service goes
// to the loopback proxy the test names (a listener of the test's own here), not to that host.
TEST_F(DesktopTest, PagesWebRequestsGoThroughTheTestsLoopbackProxy) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  const fs::path pages = root_ / "icon";
  fs::create_directory(pages);
  std::ofstream(pages / "index.html")
      << "<!doctype html><title>icon</title>\n"
         "<img src=\"https://render.worldofwarcraft.com/us/icons/56/inv_misc_questionmark.jpg\">\n";
  LoopbackListener proxy;
  ASSERT_GT(proxy.port(), 0);

  auto env = app_environment(pages);
  env.push_back("QUORVANE_TEST_PROXY=http://127.0.0.1:" + std::to_string(proxy.port()));
  Child app({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_GT(app.pid(), 0);
  EXPECT_EQ(proxy.first_line(30s).value_or("no request"),
            "CONNECT render.worldofwarcraft.com:443 HTTP/1.1")
      << "program output:\n"
      << app.output();
}

// A newcomer's first run in the real window, on the demo game (under a Wine prefix of its own,
// where auto-detection finds it) and the demo site as a child process: the tour from its first
// page, the add-on choice, the sign-in with the test as the browser, the installs (the older
// Zelvik updated, Quorvane Search installed), the closing step, home with the demo's characters, a
// sheet and back, Settings, and the sign-out that ends on the sign-in screen. The driver logs
// each step and keeps each screen as a snapshot among the artifacts.
TEST_F(DesktopTest, WalksTheDemoFromTheFirstTourPageToTheSignInScreen) {
  if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
  const fs::path prefix = root_ / "wine";
  ASSERT_EQ(run_program({"bash", QUORVANE_SOURCE_DIR "/tools/demo/make_demo.sh", prefix.string(),
                         QUORVANE_GEN_COLLECTOR_SV}),
            0);
  // Where discovery finds the game: drive C: of the prefix, through Wine's dosdevices link.
  const fs::path game =
      prefix / "dosdevices" / "c:" / "Program Files (x86)" / "World of Warcraft" / "_forever_";

  Child site({QUORVANE_FAKE_SITE, "--demo", "0"}, base_environment());
  constexpr std::string_view SITE_LINE = "fake site on ";
  const auto site_line =
      site.wait_line([&](const std::string& l) { return l.starts_with(SITE_LINE); }, 10s);
  ASSERT_TRUE(site_line) << site.output();
  const std::string url = site_line->substr(SITE_LINE.size());
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  const std::vector<std::string> shots = {"walk-tour.png", "walk-home.png", "walk-sheet.png",
                                          "walk-settings.png", "walk-signin.png"};
  for (const auto& shot : shots) fs::remove(fs::path(QUORVANE_ARTIFACT_DIR) / shot);
  fs::remove(fs::path(QUORVANE_ARTIFACT_DIR) / "walk-failed.png");

  // The environment tools/run.sh --demo gives the program.
  auto env = app_environment(std::nullopt);
  set_env(env, "QUORVANE_SITE_URL", url);
  set_env(env, "QUORVANE_ADDONS_URL", url + "/addons/manifest.json");
  set_env(env, "QUORVANE_UPDATE_URL", url + "/api/app/update");
  set_env(env, "ZELVIK_SITE_URL", url);
  set_env(env, "WINEPREFIX", prefix.string());
  set_env(env, "ProgramData", "C:\\ProgramData");
  set_env(env, "XDG_CACHE_HOME", (root_ / "cache").string());
  env.push_back(std::string("QUORVANE_TEST_DRIVER=") + QUORVANE_SOURCE_DIR +
                "/tests/desktop/driver/walk.js");
  Child app({QUORVANE_TEST_PROGRAM}, env);
  ASSERT_GT(app.pid(), 0);

  // One deadline for the whole walk; a failure names the last step the driver reached.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto left = [&] {
    return std::max(1s, std::chrono::duration_cast<std::chrono::seconds>(
                            deadline - std::chrono::steady_clock::now()));
  };
  const auto reached = [&] {
    const auto code = app.wait_exit(1s);
    const std::string output = app.output();
    const auto walked = lines_after(output, "test: walk: ");
    const auto failed = lines_after(output, "test: walk-error ");
    return "last step reached: " + (walked.empty() ? std::string("none") : walked.back()) +
           (failed.empty() ? std::string() : "\nthen: " + failed.back()) +
           (code ? "\nthe program ended with " + std::to_string(*code) : std::string()) +
           "\nprogram output:\n" + output;
  };
  const auto ended = [](const std::string& l) {
    return l.starts_with("test: walk-error") || l.starts_with("test: driver-error");
  };

  // The test is the browser: the sign-in page, its one button, the redirect to the program.
  constexpr std::string_view LINK = "test: open-link ";
  const auto link =
      app.wait_line([&](const std::string& l) { return l.starts_with(LINK) || ended(l); }, left());
  ASSERT_TRUE(link && link->starts_with(LINK)) << reached();
  const std::string page = link->substr(LINK.size());
  ASSERT_TRUE(page.starts_with(url + "/app/desktop?")) << page;
  const auto visit = quorvane::test::follow_sign_in(page);
  ASSERT_TRUE(visit) << visit.error();
  EXPECT_EQ(visit->status, 200) << visit->body;

  const auto done = app.wait_line(
      [&](const std::string& l) { return l == "test: walk: done" || ended(l); }, left());
  ASSERT_TRUE(done && *done == "test: walk: done") << reached();

  const std::string names = "Elowen, Brannoc, Thornak, Pip, Sefa";
  EXPECT_EQ(lines_after(app.output(), "test: walk: "),
            (std::vector<std::string>{
                "tour Page 1 of 5: Quorvane Collector: your trophy cabinet",
                "tour Page 2 of 5: Zelvik: all your characters in one place",
                "tour Page 3 of 5: Quorvane Search: find anything in game",
                "tour Page 4 of 5: Tallowmark: your guild's website",
                "tour Page 5 of 5: Quorvane keeps it all together",
                "add-ons found Quorvane Collector (Installed, version 1.4.0), Zelvik (Installed, "
                "version 2.0.3)",
                "add-ons chosen Quorvane Collector, Zelvik, Quorvane Search",
                "sign-in pressed",
                "installed Quorvane Collector already installed, version 1.4.0. | Connected. 5 "
                "characters | Quorvane Search installed.",
                "ready Quorvane Collector add-on installed | Zelvik add-on connected | Quorvane "
                "Search add-on installed",
                "home 5 characters " + names,
                "sheet Elowen: Bags, Bank, Mail, Professions, Quests, Gear, Reputation",
                "back home 5 characters " + names,
                "settings demo@example.org folder " + game.string(),
                "signed out: Sign in with WoW Quorvane",
                "done",
            }));
  EXPECT_EQ(app.count("test: open-link " + page), 1u) << "one sign-in, one browser visit";

  // The installs reached the game folder: Zelvik at the site's newer version, Search new.
  EXPECT_NE(read_bytes(game / "Interface/AddOns/Zelvik/Zelvik.toc").find("## Version: 2.1.0"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(game / "Interface/AddOns/QuorvaneSearch/QuorvaneSearch.toc"));

  // Each screen kept as a full-window picture, none of them the same as another.
  std::set<std::string> pictures;
  for (const auto& shot : shots) {
    const std::string bytes = read_bytes(fs::path(QUORVANE_ARTIFACT_DIR) / shot);
    const auto size = png_size(bytes);
    ASSERT_TRUE(size) << shot << " is not a PNG";
    EXPECT_EQ(*size, std::pair(1040u, 720u)) << shot;
    EXPECT_GT(bytes.size(), 16u * 1024) << shot << " holds next to nothing";
    pictures.insert(bytes);
  }
  EXPECT_EQ(pictures.size(), shots.size()) << "two screens gave the same picture";

  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
  const auto code = app.wait_exit(30s);
  ASSERT_TRUE(code) << reached();
  EXPECT_EQ(*code, 0) << reached();

  // Every call the program made on the way found a route the site answers.
  ASSERT_EQ(::kill(site.pid(), SIGTERM), 0);
  ASSERT_TRUE(site.wait_exit(10s)) << site.output();
  EXPECT_EQ(lines_after(site.output(), "unanswered "), std::vector<std::string>{}) << site.output();
}

// The user at the keyboard of the test's display, and what the window manager there reports: a
// plain Xlib client beside the program's own connection.
class Desk {
 public:
  explicit Desk(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~Desk() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  bool connected() const { return x_ != nullptr; }

  // Presses the keys in order, then lets them go in the reverse order.
  void chord(std::initializer_list<const char*> keysyms) {
    for (const char* keysym : keysyms) key(keysym, true);
    for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) key(*it, false);
  }

  bool has_window_manager() { return window_property(root(), "_NET_SUPPORTING_WM_CHECK") != 0; }

  // The title of the window the window manager has made active; empty when there is none.
  std::string active_title() {
    const Window active = window_property(root(), "_NET_ACTIVE_WINDOW");
    std::string title;
    char* name = nullptr;
    if (active != 0 && XFetchName(x_, active, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
    return title;
  }

  // Looks again every 20 ms until `done` holds, for at most `timeout`.
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  Window root() const { return DefaultRootWindow(x_); }

  void key(const char* keysym, bool down) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, XStringToKeysym(keysym)), down ? True : False,
                      CurrentTime);
    XSync(x_, False);
  }

  // A property holding one window id; 0 when it is not set.
  Window window_property(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, name, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) value = *reinterpret_cast<const Window*>(data);
      XFree(data);
    }
    return value;
  }

  Display* x_;
};

// The desktop test build with the assistant on, so its overlay window exists, on a display with a
// window manager (openbox), as a player's desktop has: the window manager decides which window is
// active. A driver in the main window sets the default hotkey; the test presses keys with XTest.
class OverlayTest : public DesktopTest {
 protected:
  static constexpr std::string_view MAIN_TITLE = "Quorvane";
  static constexpr std::string_view OVERLAY_TITLE = "Ask Quorvane";
  static inline const std::string MAPPED = "test: window overlay mapped";
  static inline const std::string UNMAPPED = "test: window overlay unmapped";
  static inline const std::string SHOWN = "test: deliver overlay overlay-shown";

  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    if (!start_xvfb()) GTEST_SKIP() << "Xvfb is not available";
    const auto openbox = find_program("openbox");
    ASSERT_TRUE(openbox) << "openbox is not installed (tools/debian-packages.txt lists it)";
    auto wm_env = base_environment();
    wm_env.push_back("DISPLAY=" + display_);
    // A configuration folder of its own, empty: openbox's defaults, whatever the user running the
    // tests has set up.
    wm_env.push_back("XDG_CONFIG_HOME=" + (root_ / "wm").string());
    window_manager_ = std::make_unique<Child>(
        std::vector<std::string>{openbox->string(), "--sm-disable"}, wm_env);
    desk_ = std::make_unique<Desk>(display_);
    ASSERT_TRUE(desk_->connected());
    ASSERT_TRUE(Desk::wait_until([&] { return desk_->has_window_manager(); }))
        << "openbox did not start:\n"
        << window_manager_->output();
    // The first XTest key makes XTest's keyboard the server's core keyboard, and every client
    // reloads its keymap, which takes the program's key grab away and back. Pressed now, before
    // the program runs, no press of the test's can fall between the two.
    desk_->chord({"Shift_L"});

    std::ofstream(root_ / "hotkey.js")
        << "(async () => {\n"
           "  const native = window.webkit.messageHandlers.quorvane;\n"
           "  const invoke = async (cmd, args) => {\n"
           "    const text = await native.postMessage(JSON.stringify({ cmd, args }));\n"
           "    const reply = JSON.parse(text);\n"
           "    if (Object.hasOwn(reply, 'error')) throw reply.error;\n"
           "    return reply.ok;\n"
           "  };\n"
           "  try {\n"
           "    await invoke('set_hotkey', { accelerator: 'CommandOrControl+Shift+Space' });\n"
           "    await invoke('test_log', { line: 'hotkey set' });\n"
           "  } catch (error) {\n"
           "    await invoke('test_log', { line: 'hotkey refused ' + JSON.stringify(error) });\n"
           "  }\n"
           "})();\n";
    auto env = app_environment(std::nullopt);
    env.push_back("QUORVANE_TEST_DRIVER=" + (root_ / "hotkey.js").string());
    app_ = std::make_unique<Child>(std::vector<std::string>{QUORVANE_TEST_PROGRAM_AI}, env);
    ASSERT_GT(app_->pid(), 0);
    ASSERT_TRUE(app_->wait_line("test: hotkey set")) << dump();
    // The overlay page starts listening for "overlay-shown" in the same step that puts its Escape
    // handler in place.
    ASSERT_TRUE(app_->wait_line("test: listen overlay overlay-shown")) << dump();
    ASSERT_TRUE(becomes_active(MAIN_TITLE));
  }

  void TearDown() override {
    // Every client of the display goes before the display does.
    app_.reset();
    desk_.reset();
    window_manager_.reset();
    DesktopTest::TearDown();
  }

  std::string dump() {
    return "program output:\n" + (app_ ? app_->output() : std::string("(not started)"));
  }

  // Waits for `exact` among the lines written after the first `from`.
  bool wait_after(std::size_t from, const std::string& exact) {
    const auto matches = [&](const std::string& l) { return l == exact; };
    return app_->wait_line_after(from, matches, 10s).has_value();
  }

  ::testing::AssertionResult becomes_active(std::string_view title) {
    if (Desk::wait_until([&] { return desk_->active_title() == title; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\"" << title << "\" never became the active window; active: \""
           << desk_->active_title() << "\"\n"
           << dump();
  }

  void press_hotkey() { desk_->chord({"Control_L", "Shift_L", "space"}); }

  // The hotkey pressed while the overlay is hidden: it is shown, its page is told
  // "overlay-shown", and the window manager makes it the active window.
  void show_by_hotkey() {
    const auto from = app_->line_count();
    press_hotkey();
    ASSERT_TRUE(wait_after(from, MAPPED)) << dump();
    ASSERT_TRUE(wait_after(from, SHOWN)) << dump();
    ASSERT_TRUE(becomes_active(OVERLAY_TITLE));
  }

  // The overlay, hidden, gives the focus back. Until the window manager has handed it to the main
  // window no window has it, and the server drops every key, the hotkey's among them.
  void focus_back_to_main() { ASSERT_TRUE(becomes_active(MAIN_TITLE)); }

  std::unique_ptr<Child> window_manager_;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<Child> app_;
};

// The hotkey's own key grab takes the focus events away from the overlay while its keys are down,
// which is exactly when the program asks whether the overlay has the focus.
TEST_F(OverlayTest, TheHotkeyHidesTheOverlayThatIsShownAndActive) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(show_by_hotkey());
    const auto from = app_->line_count();
    press_hotkey();
    // Hidden, not shown once more with a second "overlay-shown".
    const auto next = app_->wait_line_after(
        from, [](const std::string& l) { return l == UNMAPPED || l == SHOWN; }, 10s);
    ASSERT_EQ(next.value_or("nothing within 10 s"), UNMAPPED) << dump();
    ASSERT_NO_FATAL_FAILURE(focus_back_to_main());
  }
}

// The page takes Escape to hide its window. Each round shows the overlay anew, after the Escape
// before it hid the window while the page was still handling that key.
TEST_F(OverlayTest, EscapeInTheOverlayHidesItEveryTime) {
  constexpr int ROUNDS = 5;
  int hidden = 0;
  for (int round = 1; round <= ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(show_by_hotkey());
    auto from = app_->line_count();
    desk_->chord({"Escape"});
    if (wait_after(from, UNMAPPED)) {
      ++hidden;
    } else {
      // That Escape was lost; another one, so the next round starts with the overlay hidden.
      from = app_->line_count();
      desk_->chord({"Escape"});
      ASSERT_TRUE(wait_after(from, UNMAPPED)) << dump();
    }
    ASSERT_NO_FATAL_FAILURE(focus_back_to_main());
  }
  EXPECT_EQ(hidden, ROUNDS) << dump();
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
        "QUORVANE_TEST_ARTIFACT_DIR", "QUORVANE_TEST_PROXY", "test_snapshot", "test_log",
        "test_hide", "open-link ", "folder-dialog ", "a snapshot name is"}) {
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
