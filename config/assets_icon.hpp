#pragma once
// The window's own icon: 32 × 32 RGBA, rows top to bottom, 4,096 bytes.
#include <array>
#include <cstdint>

namespace pellomar::config {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& window_icon_rgba();

}  // namespace pellomar::config
