#pragma once
// Owns one reference to a GLib object or boxed value and drops it when the
// holder goes, so no return path leaks it or drops it twice.
#include <memory>

#include <glib-object.h>

namespace pellomar::shell {

template <auto unref>
struct GUnref {
  template <class T>
  void operator()(T* p) const {
    unref(p);
  }
};

// GOwned<WebKitSettings> for an object; GOwned<GBytes, g_bytes_unref> for a
// boxed value with its own unref.
template <class T, auto unref = g_object_unref>
using GOwned = std::unique_ptr<T, GUnref<unref>>;

}  // namespace pellomar::shell
