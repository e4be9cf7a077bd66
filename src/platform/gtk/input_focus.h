#pragma once

#include <gtk/gtk.h>

namespace quorvane::platform {

// Whether the keyboard focus is in `window`, a toplevel, as the display server holds it at this
// moment. UI thread only: on X11 it asks the server over GDK's connection.
//
// On X11 that is the server's input focus, not GTK's is-active. A key grab moves no focus, yet
// GTK calls a window inactive for as long as an active grab lasts, and the global shortcut's grab
// turns active the moment its keys go down: inside the shortcut's handler every window would look
// inactive. Off X11 GTK's is-active is what there is.
bool has_input_focus(GtkWindow* window);

}  // namespace quorvane::platform
