#pragma once
// Where the window's picture lies in the capture of its monitor.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/pixel_rect.hpp"
#include "platform/result.hpp"

namespace pellomar::integrations {

struct CropRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropRegion&) const = default;
};

// The window's visible part on `monitor`, less 0.8 % of that part's width and
// height on each side, in the coordinates of the monitor's image (iw × ih),
// limited to the image. Fails when nothing of the window is left.
Result<CropRegion> screenshot_crop(const platform::PixelRect& window, const platform::PixelRect& monitor,
                                   std::uint32_t image_width, std::uint32_t image_height);

// "Pellomar_2026-12-14_05-07-09.png" for that local time.
std::string screenshot_file_name(const std::tm& local);

}  // namespace pellomar::integrations
