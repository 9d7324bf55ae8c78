/*
 * Pins screenshot_crop and the screenshot file name. screenshot_crop turns a window and its
 * monitor, both in desktop pixels, into a region of the monitor's image; the file name is made
 * from a local time. The expected regions show a small inset on each side, a failure text when the
 * window does not overlap the monitor, and clipping to the image size.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "integrations/screenshot_geometry.hpp"

namespace pellomar::test {
namespace {
using integrations::CropRegion;
using integrations::screenshot_crop;
using platform::PixelRect;
// The region, or the failure's text.
using Outcome = std::variant<CropRegion, std::string>;

TEST(ScreenshotGeometry, CropTable) {
  const PixelRect primary{0, 0, 1920, 1080};
  const PixelRect left_of_primary{-1280, 0, 1280, 1024};
  struct Case {
    const char* name;
    PixelRect window, monitor;
    std::uint32_t iw, ih;
    Outcome expected;
  } cases[] = {
      {"whole window on its monitor", {0, 0, 1920, 1040}, primary, 1920, 1080, CropRegion{15, 8, 1890, 1024}},
      {"inside, away from the corner", {100, 50, 1400, 900}, primary, 1920, 1080, CropRegion{111, 57, 1378, 886}},
      {"half off the left edge", {-700, 100, 1400, 900}, primary, 1920, 1080, CropRegion{6, 107, 688, 886}},
      {"second monitor left of the primary", {-1200, 20, 1000, 800}, left_of_primary, 1280, 1024,
       CropRegion{88, 26, 984, 788}},
      {"monitor above, negative y", {10, -900, 500, 400}, PixelRect{0, -1080, 1920, 1080}, 1920, 1080,
       CropRegion{14, 183, 492, 394}},
      {"no overlap", {2000, 0, 500, 500}, primary, 1920, 1080, std::string("Окно полностью за пределами экрана")},
      {"touching edge only", {1920, 0, 500, 500}, primary, 1920, 1080, std::string("Окно полностью за пределами экрана")},
      {"1 pixel wide is kept", {0, 0, 1, 100}, primary, 1920, 1080, CropRegion{0, 1, 1, 98}},
      {"63 wide loses 1 a side", {0, 0, 63, 100}, primary, 1920, 1080, CropRegion{1, 1, 61, 98}},
      {"62 wide loses none", {0, 0, 62, 100}, primary, 1920, 1080, CropRegion{0, 1, 62, 98}},
      // Larger than the image: limited to it.
      {"image smaller than monitor", {0, 0, 1920, 1080}, primary, 1000, 500, CropRegion{15, 9, 985, 491}},
  };
  // Worked, "half off the left edge": only 700 of the 1400 pixels are on the monitor, and the
  // inset of 6 follows that visible part, giving x 6 and width 688; y is 100 plus 7, with height
  // 900 minus 14.
  for (const auto& c : cases) {
    auto crop = screenshot_crop(c.window, c.monitor, c.iw, c.ih);
    EXPECT_EQ(crop ? Outcome(*crop) : Outcome(crop.error()), c.expected) << c.name;
  }
}

TEST(ScreenshotGeometry, FileName) {
  // tm_year counts from 1900 and tm_mon from zero, and the single-digit fields come out
  // zero-padded in the name.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 5;
  t.tm_min = 7;
  t.tm_sec = 9;
  EXPECT_EQ(integrations::screenshot_file_name(t), "Pellomar_2026-12-14_05-07-09.png");
}

}  // namespace
}  // namespace pellomar::test
