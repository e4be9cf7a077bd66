#include "platform/gtk/input_focus.h"

#include <gdk/gdkx.h>

namespace quorvane::platform {

namespace {

// Window trees are a few levels deep; the bound only stops a walk through a tree that changes
// under it.
constexpr int MAX_DEPTH = 32;

}  // namespace

bool has_input_focus(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return gtk_window_is_active(window);
  GdkWindow* toplevel = gtk_widget_get_window(widget);
  if (toplevel == nullptr) return false;  // never shown
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window target = GDK_WINDOW_XID(toplevel);

  Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(xdisplay, &focus, &revert_to);
  // The server names the window that has the focus, which may lie inside the toplevel: GTK keeps
  // a toplevel's focus on a child window of its own. Going up from it reaches the toplevel, or the
  // root when the focus is elsewhere. A window destroyed meanwhile ends the walk.
  bool found = false;
  gdk_x11_display_error_trap_push(display);
  for (int depth = 0; depth < MAX_DEPTH && focus != None && focus != PointerRoot; ++depth) {
    if (focus == target) {
      found = true;
      break;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(xdisplay, focus, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

}  // namespace quorvane::platform
