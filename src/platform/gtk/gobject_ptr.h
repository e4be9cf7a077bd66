/*
 * Deleters that let std::unique_ptr release GLib objects, allocations and errors, so early returns
 * in the GTK code still free them.
 */
#pragma once

#include <glib-object.h>

#include <memory>

// Owners for GLib resources inside platform/gtk.
namespace quorvane::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    // Null-checked, so an empty or reset GObjectPtr is destroyed without calling g_object_unref.
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace quorvane::platform
