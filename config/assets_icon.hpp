#pragma once
// The program's icon, drawn in code: the window's own 32 × 32 RGBA image and
// the larger sizes of the installed icon set, from one drawing.
#include <array>
#include <cstdint>
#include <vector>

namespace pellomar::config {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// 32 × 32 RGBA, rows top to bottom, 4,096 bytes.
const IconPixels& window_icon_rgba();

// The same artwork at (32 × scale) pixels square, RGBA rows top to bottom.
std::vector<std::uint8_t> icon_rgba(int scale);

}  // namespace pellomar::config
