// Build-time tool: writes the program's icon at (32 × SCALE) pixels as a PNG
// file, for the installed icon set. Usage: pellomar_icon_png SCALE OUT.png
#include <cstdio>
#include <cstdlib>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/assets_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCALE OUT.png\n", argv[0]);
    return 2;
  }
  const int scale = std::atoi(argv[1]);
  if (scale < 1 || scale > 16) {
    std::fprintf(stderr, "scale must be 1 to 16\n");
    return 2;
  }
  auto px = pellomar::config::icon_rgba(scale);
  const int size = pellomar::config::kIconSize * scale;
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(image, argv[2], "png", &error, nullptr);
  g_object_unref(image);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error ? error->message : "not written");
    g_clear_error(&error);
    return 1;
  }
  return 0;
}
