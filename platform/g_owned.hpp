#pragma once
// Owns one reference to a GLib object, boxed value or allocation and drops it
// when the holder goes, so no return path (an exception included) leaks it
// or drops it twice.
#include <memory>

#include <glib-object.h>

namespace pellomar::platform {

template <auto unref>
struct GUnref {
  template <class T>
  void operator()(T* p) const {
    unref(p);
  }
};

// GOwned<WebKitSettings> for an object; GOwned<GBytes, g_bytes_unref> for a
// boxed value with its own unref; GOwned<gchar, g_free> for a string.
template <class T, auto unref = g_object_unref>
using GOwned = std::unique_ptr<T, GUnref<unref>>;

}  // namespace pellomar::platform
