// The GTK shell inside this process on a private Xvfb display, with the overlay window created
// from its definition. A second X connection plays the user (XTest key events) and the other
// programs on the desktop (a key grab of its own), and reads the windows as X sees them.
#include "platform/gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/accelerator.h"
#include "tests/desktop/child_process.h"

// Last: Xlib's macros (None, Bool, Status…) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

// The shell runs inside this test's process, so the libraries under GTK are checked with it; these
// keep, for the life of the process, what the leak checker cannot see as reachable (the X
// connections GDK opened, fontconfig's caches, JavaScriptCore's per-process state, which it
// only frees when its last virtual machine is torn down).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::desktop_test::Child;
using quorvane::platform::Accelerator;
using quorvane::platform::GtkShell;
using quorvane::platform::ShortcutEvent;

constexpr auto WAIT = 10s;

// What the shell reported to its hooks, in order.
class Record {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    cv_.notify_all();
  }
  // Waits for at least `n` entries (or the time-out) and answers all of them.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds timeout = WAIT) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

// One shell per process: GTK opens its display once.
struct Desktop {
  fs::path root;
  std::unique_ptr<Child> xvfb;
  std::string display;
  quorvane::config::AppConfig config;
  std::thread ui;
  GtkShell* shell = nullptr;
  std::string failure;
  Record record;
  // What the suite replaced, as it was before.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

Accelerator accelerator(std::string_view text) {
  auto parsed = quorvane::platform::parse_accelerator(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Accelerator{});
}

// A plain Xlib client of the test's display.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(desktop().display.c_str())) {}
  ~XClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  KeyCode keycode(const char* keysym) const {
    return XKeysymToKeycode(display_, XStringToKeysym(keysym));
  }
  // The user presses or lets go of a key.
  void key(const char* keysym, bool down) {
    XTestFakeKeyEvent(display_, keycode(keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void keys_down(std::initializer_list<const char*> keysyms) {
    for (const char* k : keysyms) key(k, true);
  }
  void keys_up(std::initializer_list<const char*> keysyms) {
    for (const char* k : keysyms) key(k, false);
  }

  // The top-level window titled `title` (without a window manager, a child of the root).
  std::optional<Window> find_window(const std::string& title) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return {};
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Polls until the window's map state is `state`.
  bool wait_map_state(Window window, int state) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == state) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::vector<long> property(Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type,
                           &actual, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
      }
      XFree(data);
    }
    return values;
  }

  std::vector<std::string> atom_names(const std::vector<long>& atoms) {
    std::vector<std::string> names;
    for (long atom : atoms) {
      char* name = XGetAtomName(display_, static_cast<Atom>(atom));
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

 private:
  Display* display_;
};

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& d = desktop();
    char pattern[] = "/tmp/quorvane-gtk-shell-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      d.failure = "no temporary folder";
      return;
    }
    d.root = pattern;
    for (const char* sub : {"run", "data", "config", "share", "etc"}) {
      fs::create_directory(d.root / sub);
    }
    fs::permissions(d.root / "run", fs::perms::owner_all, fs::perm_options::replace);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry = *e;
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) {
        env.emplace_back(entry);
      }
    }
    auto display = quorvane::desktop_test::start_xvfb(env, d.xvfb);
    if (!display) return;  // no Xvfb: every test skips
    d.display = *display;
    ::setenv("DISPLAY", d.display.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", (d.root / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d.root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d.root / "config").c_str(), 1);
    // No browser is registered on this desktop: GIO looks for one only in these empty folders,
    // so the real opener fails and a test never starts a browser. GLib reads the folders once,
    // at its first use in this process, which is the shell's start below.
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "BROWSER"}) {
      const char* value = std::getenv(name);
      d.saved_env.emplace_back(name,
                               value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_DATA_DIRS", (d.root / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (d.root / "etc").c_str(), 1);
    ::unsetenv("BROWSER");

    d.config = quorvane::config::generate_context();
    for (auto& window : d.config.windows) {
      if (window.label == "overlay") window.create = true;
    }
    std::promise<GtkShell*> made;
    d.ui = std::thread([&d, &made] {
      auto shell = GtkShell::create(d.config, {});
      if (!shell) {
        d.failure = shell.error();
        made.set_value(nullptr);
        return;
      }
      quorvane::platform::GtkShellHooks hooks;
      hooks.on_close_requested = [&d](std::string_view label) {
        d.record.add("close " + std::string(label));
      };
      (*shell)->set_hooks(std::move(hooks));
      (*shell)->set_shortcut_handler([&d](ShortcutEvent event) {
        d.record.add(event == ShortcutEvent::Pressed ? "pressed" : "released");
      });
      made.set_value(shell->get());
      (*shell)->run();
      // Destroyed here, on its UI thread, which lets go of its key grabs.
    });
    d.shell = made.get_future().get();
    if (d.shell != nullptr) warm_up_keyboard();
  }

  // The first XTest key switches the server's core keyboard to the XTest device; GDK then reloads
  // the keymap and keybinder takes its grabs again (lets go, then grabs). A key that comes in
  // between misses the grab, so that switch happens here, before any test, until a shortcut's
  // press and release have arrived.
  static void warm_up_keyboard() {
    auto& d = desktop();
    if (!d.shell->register_shortcut(accelerator("F12"))) return;
    XClient user;
    for (int attempt = 0; attempt < 5; ++attempt) {
      user.key("F12", true);
      user.key("F12", false);
      if (d.record.wait_for(2, 2s).size() >= 2) break;
    }
    d.shell->unregister_shortcuts();
    d.record.clear();
  }

  static void TearDownTestSuite() {
    auto& d = desktop();
    if (d.shell != nullptr) d.shell->exit(0);
    if (d.ui.joinable()) d.ui.join();
    d.shell = nullptr;
    d.xvfb.reset();
    if (!d.root.empty()) quorvane::desktop_test::remove_when_quiet(d.root);
    // The programs later tests start find their data folders and browser as usual.
    for (const auto& [name, value] : d.saved_env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void SetUp() override {
    auto& d = desktop();
    if (!d.failure.empty()) FAIL() << d.failure;
    if (d.shell == nullptr) GTEST_SKIP() << "Xvfb is not available";
    d.record.clear();
  }
  void TearDown() override {
    if (desktop().shell != nullptr) desktop().shell->unregister_shortcuts();
  }

  GtkShell& shell() { return *desktop().shell; }
  Record& record() { return desktop().record; }
};

using Events = std::vector<std::string>;

TEST_F(GtkShellTest, AHeldShortcutIsOnePressThenOneReleaseWhicheverKeyGoesUpFirst) {
  ASSERT_TRUE(shell().register_shortcut(accelerator("CommandOrControl+Shift+F9")));
  XClient user;
  user.keys_down({"Control_L", "Shift_L", "F9"});
  EXPECT_EQ(record().wait_for(1), Events{"pressed"});
  // Held past the keyboard's auto-repeat delay: the server repeats the key.
  std::this_thread::sleep_for(1200ms);
  // The modifiers go up before the key: the release is still the shortcut's.
  user.keys_up({"Shift_L", "Control_L", "F9"});
  EXPECT_EQ(record().wait_for(2), (Events{"pressed", "released"}));

  // Pressed again, let go in the other order.
  user.keys_down({"Control_L", "Shift_L", "F9"});
  user.keys_up({"F9", "Shift_L", "Control_L"});
  EXPECT_EQ(record().wait_for(4), (Events{"pressed", "released", "pressed", "released"}));
}

TEST_F(GtkShellTest, KeysAnotherClientHoldsAreRefusedAndTheOldShortcutWorksAgain) {
  const auto old_keys = accelerator("Ctrl+Shift+F9");
  ASSERT_TRUE(shell().register_shortcut(old_keys));

  XClient other;
  XGrabKey(other.get(), other.keycode("F10"), ControlMask, other.root(), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other.get(), False);

  // What changing the hotkey does: let go of the old keys, try the new, take the old back.
  shell().unregister_shortcuts();
  auto taken = shell().register_shortcut(accelerator("Control+F10"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "keys held by another program");
  ASSERT_TRUE(shell().register_shortcut(old_keys));

  XClient user;
  user.keys_down({"Control_L", "F10"});  // the other client's keys: not ours
  user.keys_up({"F10", "Control_L"});
  user.keys_down({"Control_L", "Shift_L", "F9"});
  user.keys_up({"F9", "Shift_L", "Control_L"});
  EXPECT_EQ(record().wait_for(2), (Events{"pressed", "released"}));
}

TEST_F(GtkShellTest, NothingReachesTheHandlerAfterUnregistering) {
  ASSERT_TRUE(shell().register_shortcut(accelerator("Ctrl+Shift+F9")));
  shell().unregister_shortcuts();
  // A registration after the unregistering is answered only once the unregistering has run.
  ASSERT_TRUE(shell().register_shortcut(accelerator("Ctrl+Shift+F8")));
  XClient user;
  user.keys_down({"Control_L", "Shift_L", "F9"});
  user.keys_up({"F9", "Shift_L", "Control_L"});
  user.keys_down({"Control_L", "Shift_L", "F8"});
  user.keys_up({"F8", "Shift_L", "Control_L"});
  EXPECT_EQ(record().wait_for(2), (Events{"pressed", "released"}));
}

TEST_F(GtkShellTest, TheOverlayIsAnUndecoratedWindowAboveTheOthersOffTheTaskbarShownAndHidden) {
  ASSERT_TRUE(shell().has_window("overlay"));
  EXPECT_FALSE(shell().is_visible("overlay")) << "created hidden";

  ASSERT_TRUE(shell().show("overlay"));
  XClient x;
  std::optional<Window> overlay;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT;
       !overlay && std::chrono::steady_clock::now() < deadline;) {
    overlay = x.find_window("Ask Quorvane");
    if (!overlay) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(x.wait_map_state(*overlay, IsViewable));
  EXPECT_TRUE(shell().is_visible("overlay"));

  // No frame: the Motif hints turn the decorations off.
  const auto motif = x.property(*overlay, "_MOTIF_WM_HINTS", AnyPropertyType);
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & (1L << 1)) << "decorations flag";
  EXPECT_EQ(motif[2], 0);
  const auto state = x.atom_names(x.property(*overlay, "_NET_WM_STATE", XA_ATOM));
  for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
    EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
  }
  const auto desktop = x.property(*overlay, "_NET_WM_DESKTOP", XA_CARDINAL);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(desktop[0]), 0xFFFFFFFFu) << "on every workspace";
  // See-through where the screen has a visual with alpha.
  XVisualInfo rgba{};
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x.get(), *overlay, &attributes));
  if (XMatchVisualInfo(x.get(), DefaultScreen(x.get()), 32, TrueColor, &rgba)) {
    EXPECT_EQ(attributes.depth, 32);
  }

  // The close button asks the program, which decides; the window stays.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = *overlay;
  close.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.get(), *overlay, False, NoEventMask, &close);
  XSync(x.get(), False);
  EXPECT_EQ(record().wait_for(1), Events{"close overlay"});
  EXPECT_TRUE(shell().is_visible("overlay"));

  ASSERT_TRUE(shell().hide("overlay"));
  EXPECT_TRUE(x.wait_map_state(*overlay, IsUnmapped));
  EXPECT_FALSE(shell().is_visible("overlay"));
}

TEST_F(GtkShellTest, ALinkNoBrowserCanOpenAnswersTheOpenersOwnFailure) {
  // A closed loopback port: whatever became of the address, it would reach nobody.
  ::testing::internal::CaptureStderr();
  auto opened = shell().open_link("https://127.0.0.1:9/");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  EXPECT_NE(opened.error(), "the desktop did not answer");
  // The caller writes the line, with what the link was for; the shell does not write it twice.
  EXPECT_EQ(err.find(opened.error()), std::string::npos) << err;

  auto refused = shell().open_link("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only web links can be opened");
}

}  // namespace
