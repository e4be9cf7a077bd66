#include "platform/gtk/global_shortcut.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

namespace quorvane::platform {

// Keybinder reports only the press: it watches the root window for KeyPress of its grabs. The
// release comes from a second filter on the same root window. It is sound to match it by keycode
// alone: the passive grab turns into an active keyboard grab when the keys go down and stays until
// that key comes up, so its KeyRelease is always delivered to the grab window (the root), in
// whatever order the modifiers are let go. GDK turns on XKB's detectable auto-repeat, so a held
// key sends repeated KeyPress without releases in between; those repeats are dropped, and a hold
// is one press and one release.
struct GlobalShortcut::Callbacks {
  static void pressed(const char*, void* data) { static_cast<GlobalShortcut*>(data)->pressed(); }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == KeyRelease) {
      static_cast<GlobalShortcut*>(data)->released(event->xkey.keycode);
    }
    return GDK_FILTER_CONTINUE;
  }
};

namespace {

void init_keybinder_once() {
  static bool done = false;
  if (done) return;
  keybinder_init();
  // The key is grabbed as the keysym names it, with exactly the accelerator's modifiers
  // ("<Shift>5" is Shift and the 5 key), which is also the keycode the release is matched by.
  keybinder_set_use_cooked_accelerators(FALSE);
  done = true;
}

}  // namespace

GlobalShortcut::~GlobalShortcut() {
  unbind();
  if (filtering_) {
    gdk_window_remove_filter(gdk_get_default_root_window(), &Callbacks::filter, this);
  }
}

std::expected<void, std::string> GlobalShortcut::bind(const Accelerator& accelerator) {
  unbind();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected("no global key grab on this desktop");
  }
  init_keybinder_once();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const KeySym keysym = XStringToKeysym(accelerator.key.c_str());
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay, keysym);
  if (keycode == 0) return std::unexpected("no key " + accelerator.key + " on this keyboard");

  const std::string text = gtk_accelerator_text(accelerator);
  if (!keybinder_bind(text.c_str(), &Callbacks::pressed, this)) {
    // A refused grab can leave behind the lock-key variants that did succeed. Nothing else of this
    // client grabs that key now (the earlier shortcut was let go above), so all of them go.
    keybinder_unbind_all(text.c_str());
    gdk_x11_display_error_trap_push(display);
    XUngrabKey(xdisplay, keycode, AnyModifier, gdk_x11_get_default_root_xwindow());
    gdk_x11_display_error_trap_pop_ignored(display);
    return std::unexpected("keys held by another program");
  }
  bound_ = text;
  keycode_ = keycode;
  down_ = false;
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), &Callbacks::filter, this);
    filtering_ = true;
  }
  return {};
}

void GlobalShortcut::unbind() {
  if (bound_.empty()) return;
  keybinder_unbind_all(bound_.c_str());
  bound_.clear();
  keycode_ = 0;
  down_ = false;
}

void GlobalShortcut::pressed() {
  if (down_) return;  // auto-repeat of a held key
  down_ = true;
  if (handler_) handler_(ShortcutEvent::Pressed);
}

void GlobalShortcut::released(unsigned keycode) {
  if (!down_ || keycode != keycode_) return;
  down_ = false;
  if (handler_) handler_(ShortcutEvent::Released);
}

}  // namespace quorvane::platform
