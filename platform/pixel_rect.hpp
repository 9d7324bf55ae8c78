#pragma once
#include <cstdint>

namespace pellomar::platform {

// A rectangle of the virtual desktop in physical pixels.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

}  // namespace pellomar::platform
