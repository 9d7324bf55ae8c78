#pragma once
// Screen capture of one monitor as an RGBA image, cropping, and PNG files.
// The GDK operations run on the GTK main thread; the image operations on any.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pixel_rect.hpp"
#include "platform/result.hpp"

typedef struct _GdkWindow GdkWindow;

namespace pellomar::platform {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of width × 4 bytes, top row first
};

// A monitor as the capture facility lists it; a part it cannot read is
// missing.
struct CaptureMonitor {
  std::optional<std::int32_t> x, y;
  std::optional<std::uint32_t> width, height;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The monitors in physical pixels; false with the reason.
  virtual bool monitors(std::vector<CaptureMonitor>& out, std::string& error) = 0;
  // The whole of that monitor; false with the reason.
  virtual bool capture(const PixelRect& monitor, RgbaImage& out, std::string& error) = 0;
};

// The X11 screen through GDK (the root window). Main thread only.
ScreenCapture& gdk_screen_capture();

// A window's current monitor and outer frame in physical pixels, from GDK.
// No value: the window is on no monitor.
Result<std::optional<PixelRect>> gdk_window_monitor(GdkWindow* window);
Result<PixelRect> gdk_window_frame(GdkWindow* window);

// The part of `image` at (x, y) of that size, as an image of its own; the
// region must lie inside the image.
RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

// Writes `image` as a PNG with four 8-bit channels, replacing `path`.
bool write_png(const RgbaImage& image, const std::filesystem::path& path, std::string& error);
// Reads a PNG (tests, and checks of what was written).
std::optional<RgbaImage> read_png(const std::filesystem::path& path, std::string& error);

}  // namespace pellomar::platform
