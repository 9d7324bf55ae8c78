#pragma once
// take_app_screenshot and save_screenshot: the main window's picture from the
// screen, kept as one PNG in the private temporary folder, and its copy to a
// place the user picks.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/command.hpp"

namespace pellomar::platform {
class ScreenCapture;
class SaveDialog;
}  // namespace pellomar::platform

namespace pellomar::integrations {

inline constexpr const char* kScreenshotName = "pellomar_temp.png";

struct ScreenshotOptions {
  std::chrono::milliseconds settle{300};  // between raising the window and reading its place
  std::optional<std::filesystem::path> temp_dir;  // empty: the private temporary folder
  platform::ScreenCapture* capture = nullptr;     // empty: the X11 screen
};

boost::asio::awaitable<CommandResult> take_app_screenshot(AppHandle& app, ScreenshotOptions options);

struct SaveOptions {
  std::optional<std::filesystem::path> temp_dir;
  platform::SaveDialog* dialog = nullptr;  // empty: the native dialog
};

// Copies the last capture to where the user chooses; true when copied, false
// when the dialog was cancelled.
boost::asio::awaitable<CommandResult> save_screenshot(AppHandle& app, SaveOptions options, std::string temp_path);

}  // namespace pellomar::integrations
