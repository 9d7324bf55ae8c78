// The artwork is drawn here rather than shipped as a file: a dark rounded
// tile with three candles (up, down, up) and a rising line over them.
#include "config/assets_icon.hpp"

#include <algorithm>
#include <cmath>

namespace pellomar::config {
namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kGreen{34, 197, 94}, kRed{239, 68, 68}, kLine{249, 115, 22};

IconPixels draw() {
  IconPixels px{};
  auto put = [&](int x, int y, Rgb c, int a = 255) {
    if (x < 0 || y < 0 || x >= kIconSize || y >= kIconSize) return;
    auto* p = &px[(y * kIconSize + x) * 4];
    // Over the existing pixel, so the line blends onto the tile.
    float t = a / 255.f;
    p[0] = static_cast<std::uint8_t>(p[0] * (1 - t) + c.r * t);
    p[1] = static_cast<std::uint8_t>(p[1] * (1 - t) + c.g * t);
    p[2] = static_cast<std::uint8_t>(p[2] * (1 - t) + c.b * t);
    p[3] = static_cast<std::uint8_t>(std::max<int>(p[3], a));
  };
  // Tile: rounded square, vertical gradient.
  const float radius = 6.f;
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x) {
      float cx = std::clamp(x + .5f, radius, kIconSize - radius);
      float cy = std::clamp(y + .5f, radius, kIconSize - radius);
      float d = std::hypot(x + .5f - cx, y + .5f - cy);
      float cover = std::clamp(radius - d + .5f, 0.f, 1.f);
      if (cover <= 0) continue;
      int shade = 20 + y * 18 / kIconSize;
      put(x, y, {shade, shade + 6, shade + 22}, static_cast<int>(cover * 255));
    }
  // Candles: wick, then body.
  struct Candle {
    int x, wick_top, wick_bottom, body_top, body_bottom;
    Rgb color;
  };
  const Candle candles[] = {{7, 14, 27, 17, 24, kGreen}, {15, 9, 24, 12, 20, kRed}, {23, 5, 19, 8, 16, kGreen}};
  for (const auto& c : candles) {
    for (int y = c.wick_top; y <= c.wick_bottom; ++y) put(c.x + 1, y, c.color);
    for (int y = c.body_top; y <= c.body_bottom; ++y)
      for (int x = c.x - 1; x <= c.x + 3; ++x) put(x, y, c.color);
  }
  // Rising line from bottom left to top right, anti-aliased vertically.
  for (int x = 3; x <= 28; ++x) {
    float y = 26.f - (x - 3) * 20.f / 25.f;
    int y0 = static_cast<int>(std::floor(y));
    float f = y - y0;
    put(x, y0, kLine, static_cast<int>((1 - f) * 230));
    put(x, y0 + 1, kLine, static_cast<int>(f * 230));
  }
  return px;
}

}  // namespace

const IconPixels& window_icon_rgba() {
  static const IconPixels pixels = draw();
  return pixels;
}

}  // namespace pellomar::config
