// The artwork is drawn here rather than shipped as a file: a dark rounded
// tile with three candles (up, down, up) and a rising line over them. It is
// laid out on a 32-pixel grid; larger sizes scale the grid, not the pixels.
#include "config/assets_icon.hpp"

#include <algorithm>
#include <cmath>

namespace pellomar::config {
namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kGreen{34, 197, 94}, kRed{239, 68, 68}, kLine{249, 115, 22};

std::vector<std::uint8_t> draw(int k) {
  const int size = kIconSize * k;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  auto put = [&](int x, int y, Rgb c, int a = 255) {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
    // Over the existing pixel, so the line blends onto the tile.
    float t = a / 255.f;
    p[0] = static_cast<std::uint8_t>(p[0] * (1 - t) + c.r * t);
    p[1] = static_cast<std::uint8_t>(p[1] * (1 - t) + c.g * t);
    p[2] = static_cast<std::uint8_t>(p[2] * (1 - t) + c.b * t);
    p[3] = static_cast<std::uint8_t>(std::max<int>(p[3], a));
  };
  // Tile: rounded square, vertical gradient.
  const float radius = 6.f * k;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float cx = std::clamp(x + .5f, radius, size - radius);
      float cy = std::clamp(y + .5f, radius, size - radius);
      float d = std::hypot(x + .5f - cx, y + .5f - cy);
      float cover = std::clamp(radius - d + .5f, 0.f, 1.f);
      if (cover <= 0) continue;
      int shade = 20 + y * 18 / size;
      put(x, y, {shade, shade + 6, shade + 22}, static_cast<int>(cover * 255));
    }
  // Candles: wick, then body; in grid cells.
  struct Candle {
    int x, wick_top, wick_bottom, body_top, body_bottom;
    Rgb color;
  };
  auto cells = [&](int x0, int x1, int y0, int y1, Rgb c) {
    for (int y = y0 * k; y < (y1 + 1) * k; ++y)
      for (int x = x0 * k; x < (x1 + 1) * k; ++x) put(x, y, c);
  };
  const Candle candles[] = {{7, 14, 27, 17, 24, kGreen}, {15, 9, 24, 12, 20, kRed}, {23, 5, 19, 8, 16, kGreen}};
  for (const auto& c : candles) {
    cells(c.x + 1, c.x + 1, c.wick_top, c.wick_bottom, c.color);
    cells(c.x - 1, c.x + 3, c.body_top, c.body_bottom, c.color);
  }
  // Rising line from bottom left to top right, one cell thick, anti-aliased
  // vertically: each pixel gets the share of the band [y, y + k) it covers.
  for (int x = 3 * k; x < 29 * k; ++x) {
    float y = (26.f - (static_cast<float>(x) / k - 3) * 20.f / 25.f) * k;
    for (int row = static_cast<int>(std::floor(y)); row <= static_cast<int>(std::floor(y + k)); ++row) {
      float cover = std::min<float>(row + 1, y + k) - std::max<float>(row, y);
      if (cover > 0) put(x, row, kLine, static_cast<int>(cover * 230));
    }
  }
  return px;
}

}  // namespace

const IconPixels& window_icon_rgba() {
  static const IconPixels pixels = [] {
    IconPixels out{};
    auto px = draw(1);
    std::copy(px.begin(), px.end(), out.begin());
    return out;
  }();
  return pixels;
}

std::vector<std::uint8_t> icon_rgba(int scale) { return draw(std::max(scale, 1)); }

}  // namespace pellomar::config
