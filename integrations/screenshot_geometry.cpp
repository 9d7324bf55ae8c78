/*
 * Works out which part of a monitor capture shows the window, and names the saved copies.
 * screenshot_crop intersects the window with its monitor, trims a small border from each side,
 * converts the result to monitor-relative pixels and clamps it to the image size.
 */
#include "integrations/screenshot_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellomar::integrations {
namespace {

std::uint32_t trim_of(std::int64_t size) {
  // The trim is 0.8% of a side, rounded: a side of 1920 gives 15, and 1080 gives 9.
  const double t = std::round(static_cast<double>(size) * 0.008);
  return static_cast<std::uint32_t>(std::clamp(t, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

Result<CropRegion> screenshot_crop(const platform::PixelRect& window, const platform::PixelRect& monitor,
                                   std::uint32_t iw, std::uint32_t ih) {
  // 64-bit, so rectangles near the ends of the coordinate range cannot wrap.
  const std::int64_t left = std::max<std::int64_t>(window.x, monitor.x);
  const std::int64_t top = std::max<std::int64_t>(window.y, monitor.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{monitor.x} + monitor.width,
                                                    std::int64_t{window.x} + window.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{monitor.y} + monitor.height,
                                                     std::int64_t{window.y} + window.height);
  if (right - left <= 0 || bottom - top <= 0) return Error{"Окно полностью за пределами экрана"};
  const std::int64_t w = right - left, h = bottom - top;
  const std::uint32_t tx = trim_of(w), ty = trim_of(h);
  if (w <= 2 * std::int64_t{tx} || h <= 2 * std::int64_t{ty}) return Error{"Размер после корректировки равен нулю"};

  CropRegion r;
  // Monitor {0,0,1920,1080} and window {100,50,800,600} give an 800 by 600 overlap. The trims are
  // 6 and 5, so the crop starts at 106,55 and is 788 by 590.
  r.x = static_cast<std::uint32_t>(left - monitor.x + tx);
  r.y = static_cast<std::uint32_t>(top - monitor.y + ty);
  r.width = static_cast<std::uint32_t>(w - 2 * std::int64_t{tx});
  r.height = static_cast<std::uint32_t>(h - 2 * std::int64_t{ty});
  // x and y are clamped first, so iw - r.x and ih - r.y cannot wrap below zero.
  r.x = std::min(r.x, iw);
  r.y = std::min(r.y, ih);
  r.width = std::min(r.width, iw - r.x);
  r.height = std::min(r.height, ih - r.y);
  return r;
}

std::string screenshot_file_name(const std::tm& local) {
  char buf[64];
  std::strftime(buf, sizeof buf, "Pellomar_%Y-%m-%d_%H-%M-%S.png", &local);
  return buf;
}

}  // namespace pellomar::integrations
