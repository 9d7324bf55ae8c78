/*
 * Captures the main window from the screen and lets the user save a copy. take_app_screenshot
 * makes two visits to the main thread. The first raises and focuses the window. After the settle
 * wait, the second finds the window's monitor, captures it and reads the window frame. The crop is
 * then computed and applied on the task's own executor. The picture is written as a PNG under a
 * fixed name, read back and returned. save_screenshot copies only that same path to the place the
 * save dialog returns.
 */
#include "integrations/screenshot.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "host/runtime.hpp"
#include "integrations/main_thread.hpp"
#include "integrations/screenshot_geometry.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/result.hpp"
#include "platform/save_dialog.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::integrations {
namespace fs = std::filesystem;
namespace {

// What the main thread learns of the window and the screen in one visit.
struct Grab {
  platform::PixelRect monitor;
  platform::PixelRect frame;
  platform::RgbaImage image;
};

Result<Grab> grab_on_main(AppHandle& app, platform::ScreenCapture& capture) {
  auto window = app.window(config::kMainWindow);
  if (!window) return Error{"Главное окно не найдено"};
  auto current = window->current_monitor();
  // A failing current_monitor is forwarded as is. A success that holds no monitor gets its own
  // error.
  if (!current) return current.failure();
  if (!*current) return Error{"Текущий монитор не найден"};
  Grab g;
  g.monitor = **current;
  std::string error;
  std::vector<platform::CaptureMonitor> monitors;
  if (!capture.monitors(monitors, error)) return Error{fmt::format("Ошибка получения мониторов: {}", error)};
  // The window's monitor must also be one that the capture source lists, matched on all four
  // values. An absent coordinate or size in that list compares as -1 or 0.
  const bool listed = std::any_of(monitors.begin(), monitors.end(), [&](const platform::CaptureMonitor& m) {
    return m.x.value_or(-1) == g.monitor.x && m.y.value_or(-1) == g.monitor.y &&
           m.width.value_or(0) == g.monitor.width && m.height.value_or(0) == g.monitor.height;
  });
  if (!listed) return Error{"Монитор окна не найден среди мониторов захвата"};
  if (!capture.capture(g.monitor, g.image, error)) return Error{fmt::format("Ошибка захвата экрана: {}", error)};
  auto frame = window->outer_frame();
  if (!frame) return frame.failure();
  g.frame = *frame;
  return g;
}

Result<fs::path> temp_folder(const std::optional<fs::path>& given) {
  // A given folder is used as is. The private temporary folder is asked for only when none is
  // given.
  if (given) return *given;
  std::string error;
  auto dir = platform::private_temp_dir(error);
  if (!dir) return Error{error};
  return *dir;
}

}  // namespace

boost::asio::awaitable<CommandResult> take_app_screenshot(AppHandle& app, ScreenshotOptions options) {
  platform::ScreenCapture& capture = options.capture ? *options.capture : platform::gdk_screen_capture();
  // Named before the co_await: g++ 12 mishandles non-trivial temporaries in
  // a co_await expression.
  std::function<bool()> raise = [&app] {
    auto window = app.window(config::kMainWindow);
    if (!window) return false;
    window->show();
    window->unminimize();
    window->set_focus();
    return true;
  };
  const bool found = co_await query_on_main_thread<bool>(app, std::move(raise));
  // A missing window ends the command before any wait or capture.
  if (!found) co_return CommandResult::failure("Главное окно не найдено");
  co_await sleep_for_ms(options.settle.count());

  std::function<Result<Grab>()> grab = [&app, &capture] { return grab_on_main(app, capture); };
  Result<Grab> g = co_await query_on_main_thread<Result<Grab>>(app, std::move(grab));
  if (!g) co_return CommandResult::failure(g.error());

  // The crop is in the captured image's pixels, relative to the monitor.
  auto crop = screenshot_crop(g->frame, g->monitor, g->image.width, g->image.height);
  if (!crop) co_return CommandResult::failure(crop.error());
  const platform::RgbaImage picture = platform::crop_image(g->image, crop->x, crop->y, crop->width, crop->height);

  auto dir = temp_folder(options.temp_dir);
  if (!dir) co_return CommandResult::failure(fmt::format("Ошибка сохранения: {}", dir.error()));
  const fs::path path = *dir / kScreenshotName;
  std::string error;
  if (!platform::write_png(picture, path, error)) co_return CommandResult::failure(fmt::format("Ошибка сохранения: {}", error));
  std::error_code ec;
  // The read is limited to 512 << 20, that is 536870912 bytes.
  auto bytes = platform::read_file(path, ec, std::size_t{512} << 20);
  if (!bytes) co_return CommandResult::failure(fmt::format("Ошибка чтения: {}", platform::file_error_text(ec)));
  // The reply holds the file's path, which save_screenshot later requires, and the PNG bytes as a
  // Base64 data URL.
  co_return CommandResult::success(
      {{"tempPath", path.string()}, {"b64", "data:image/png;base64," + platform::base64_encode(*bytes)}});
}

boost::asio::awaitable<CommandResult> save_screenshot(AppHandle& app, SaveOptions options, std::string temp_path) {
  platform::SaveDialog& dialog = options.dialog ? *options.dialog : platform::native_save_dialog();
  if (auto why = dialog.unavailable()) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", *why));
  auto dir = temp_folder(options.temp_dir);
  // The folder is rebuilt from this call's options, so the path check below passes only when both
  // commands use the same temp_dir.
  if (!dir) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", dir.error()));
  // Only the capture's own file may be copied: the page names it, but a page
  // that names another file must not make us copy it for the user's eyes.
  if (fs::path(temp_path) != *dir / kScreenshotName)
    co_return CommandResult::failure("Ошибка копирования: это не снимок окна");

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  platform::SaveRequest request{"PNG Image", "png", screenshot_file_name(local)};
  // The request is copied into the callback, while the dialog is held by reference. The dialog's
  // answer through finish is what resumes the task.
  std::function<void(std::function<void(std::optional<fs::path>)>)> ask =
      [&dialog, request](std::function<void(std::optional<fs::path>)> finish) { dialog.ask(request, finish); };
  auto chosen = co_await on_main_thread<std::optional<fs::path>>(app, std::move(ask));
  // No chosen path means the dialog was cancelled. That counts as a success with false, not as a
  // failure.
  if (!chosen) co_return CommandResult::success(false);

  std::error_code ec;
  // An existing file at the chosen place is overwritten.
  fs::copy_file(temp_path, *chosen, fs::copy_options::overwrite_existing, ec);
  if (ec) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", ec.message()));
  co_return CommandResult::success(true);
}

}  // namespace pellomar::integrations
