/*
 * Lists monitors and grabs screen areas through GDK, turning GDK's logical coordinates into
 * physical pixels by the monitor's or window's scale factor. capture() divides a physical
 * rectangle back by the root window's scale before reading the screen. Pixbufs are copied into
 * tightly packed RGBA images, which can be cropped, written as PNG and read back.
 */
#include "platform/screen_capture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstring>

#include "platform/g_owned.hpp"

namespace pellomar::platform {
namespace {

std::string take_message(GError* error, const char* fallback) {
  // Ownership of the GError passes here, and it is freed after its message is copied; a null error
  // gives the fallback.
  GOwned<GError, g_error_free> owned(error);
  return owned ? owned->message : fallback;
}

PixelRect physical(const GdkRectangle& r, int scale) {
  // For example, a 1920x1080 logical monitor at scale 2 becomes 3840x2160, with its offsets
  // doubled.
  return PixelRect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(r.width * scale),
                   static_cast<std::uint32_t>(r.height * scale)};
}

// Copies a pixbuf (RGB or RGBA) into an RGBA image; the root window's grab
// has no alpha channel, so every pixel gets full opacity.
RgbaImage from_pixbuf(GdkPixbuf* pixbuf) {
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Pixbuf rows may be padded, so each source row starts at y times the rowstride, not at y times
  // width times channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guchar* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const guchar* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
      out[x * 4 + 0] = p[0];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[2];
      // A three-channel pixel gets alpha 255: RGB 10,20,30 becomes 10,20,30,255.
      out[x * 4 + 3] = channels == 4 ? p[3] : 255;
    }
  }
  return image;
}

class GdkCapture final : public ScreenCapture {
 public:
  bool monitors(std::vector<CaptureMonitor>& out, std::string& error) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      error = "no display is open";
      return false;
    }
    out.clear();
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      // A null monitor still adds an all-zero entry, so indices in `out` stay aligned with GDK's
      // monitor numbers.
      CaptureMonitor cm;
      if (m) {
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        const PixelRect p = physical(r, gdk_monitor_get_scale_factor(m));
        cm = {p.x, p.y, p.width, p.height};
      }
      out.push_back(cm);
    }
    return true;
  }

  bool capture(const PixelRect& monitor, RgbaImage& out, std::string& error) override {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) {
      error = "no display is open";
      return false;
    }
    // For example, at scale 2 a monitor at 3840,0 of size 3840x2160 is read as 1920,0 of size
    // 1920x1080; integer division drops any remainder.
    const int scale = gdk_window_get_scale_factor(root);
    GOwned<GdkPixbuf> pixbuf(gdk_pixbuf_get_from_window(root, monitor.x / scale, monitor.y / scale,
                                                        static_cast<int>(monitor.width) / scale,
                                                        static_cast<int>(monitor.height) / scale));
    if (!pixbuf) {
      error = "the screen could not be read";
      return false;
    }
    // The image takes the pixbuf's own size, not the size in `monitor`.
    out = from_pixbuf(pixbuf.get());
    return true;
  }
};

}  // namespace

ScreenCapture& gdk_screen_capture() {
  static GdkCapture capture;
  return capture;
}

Result<std::optional<PixelRect>> gdk_window_monitor(GdkWindow* window) {
  if (!window) return Error{"the window is not realized"};
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  // A window that is on no monitor is not an error: the result is ok and holds no rectangle.
  if (!m) return std::optional<PixelRect>();
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  return std::optional(physical(r, gdk_monitor_get_scale_factor(m)));
}

Result<PixelRect> gdk_window_frame(GdkWindow* window) {
  if (!window) return Error{"the window is not realized"};
  GdkRectangle r;
  // The frame extents include the window manager's decorations, not only the client area.
  gdk_window_get_frame_extents(window, &r);
  return physical(r, gdk_window_get_scale_factor(window));
}

RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  // The caller keeps x+width and y+height within the source. Each output row is one memcpy of
  // width*4 bytes; with x=10 and y=5 in a 100-wide image, row 0 is copied from byte (5*100+10)*4 =
  // 2040.
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(row) * width * 4,
                image.pixels.data() + (static_cast<std::size_t>(y + row) * image.width + x) * 4,
                static_cast<std::size_t>(width) * 4);
  return out;
}

bool write_png(const RgbaImage& image, const std::filesystem::path& path, std::string& error) {
  // GDK makes no pixbuf of zero size, so empty images are refused first.
  if (image.width == 0 || image.height == 0) {
    error = "the image is empty";
    return false;
  }
  // The pixbuf borrows the packed pixels without copying and has no destroy function, so `image`
  // must outlive it; it is dropped before the function returns.
  GOwned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                    static_cast<int>(image.width), static_cast<int>(image.height),
                                                    static_cast<int>(image.width * 4), nullptr, nullptr));
  GError* gerror = nullptr;
  // The trailing nullptr ends the varargs list of option key/value pairs.
  const bool ok = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &gerror, nullptr);
  if (!ok) error = take_message(gerror, "the PNG could not be written");
  return ok;
}

std::optional<RgbaImage> read_png(const std::filesystem::path& path, std::string& error) {
  GError* gerror = nullptr;
  // gdk-pixbuf detects the format from the file's content.
  GOwned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &gerror));
  if (!pixbuf) {
    error = take_message(gerror, "the PNG could not be read");
    return std::nullopt;
  }
  return from_pixbuf(pixbuf.get());
}

}  // namespace pellomar::platform
