#include "integrations/screenshot.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "host/runtime.hpp"
#include "integrations/main_thread.hpp"
#include "integrations/screenshot_geometry.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/save_dialog.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::integrations {
namespace fs = std::filesystem;
namespace {

// What the main thread learns of the window and the screen in one visit.
struct Grab {
  std::string error;  // empty: the fields below hold
  platform::PixelRect monitor;
  platform::PixelRect frame;
  platform::RgbaImage image;
};

Grab grab_on_main(AppHandle& app, platform::ScreenCapture& capture) {
  Grab g;
  auto window = app.window(config::kMainWindow);
  if (!window) {
    g.error = "Главное окно не найдено";
    return g;
  }
  std::optional<platform::PixelRect> current;
  if (!window->current_monitor(current, g.error)) return g;
  if (!current) {
    g.error = "Текущий монитор не найден";
    return g;
  }
  g.monitor = *current;
  std::vector<platform::CaptureMonitor> monitors;
  std::string error;
  if (!capture.monitors(monitors, error)) {
    g.error = fmt::format("Ошибка получения мониторов: {}", error);
    return g;
  }
  const platform::CaptureMonitor* match = nullptr;
  for (const auto& m : monitors) {
    if (m.x.value_or(-1) == g.monitor.x && m.y.value_or(-1) == g.monitor.y && m.width.value_or(0) == g.monitor.width &&
        m.height.value_or(0) == g.monitor.height) {
      match = &m;
      break;
    }
  }
  if (!match) {
    g.error = "Монитор окна не найден среди мониторов захвата";
    return g;
  }
  if (!capture.capture(g.monitor, g.image, error)) {
    g.error = fmt::format("Ошибка захвата экрана: {}", error);
    return g;
  }
  if (!window->outer_frame(g.frame, g.error)) return g;
  return g;
}

std::optional<fs::path> temp_folder(const std::optional<fs::path>& given, std::string& error) {
  if (given) return given;
  return platform::private_temp_dir(error);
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
  if (!found) co_return CommandResult::failure("Главное окно не найдено");
  co_await sleep_for_ms(options.settle.count());

  std::function<Grab()> grab = [&app, &capture] { return grab_on_main(app, capture); };
  Grab g = co_await query_on_main_thread<Grab>(app, std::move(grab));
  if (!g.error.empty()) co_return CommandResult::failure(g.error);

  auto crop = screenshot_crop(g.frame, g.monitor, g.image.width, g.image.height);
  if (auto* text = std::get_if<std::string>(&crop)) co_return CommandResult::failure(*text);
  const auto& r = std::get<CropRegion>(crop);
  const platform::RgbaImage picture = platform::crop_image(g.image, r.x, r.y, r.width, r.height);

  std::string error;
  auto dir = temp_folder(options.temp_dir, error);
  if (!dir) co_return CommandResult::failure(fmt::format("Ошибка сохранения: {}", error));
  const fs::path path = *dir / kScreenshotName;
  if (!platform::write_png(picture, path, error)) co_return CommandResult::failure(fmt::format("Ошибка сохранения: {}", error));
  std::error_code ec;
  auto bytes = platform::read_file(path, ec, std::size_t{512} << 20);
  if (!bytes) co_return CommandResult::failure(fmt::format("Ошибка чтения: {}", platform::file_error_text(ec)));
  co_return CommandResult::success(
      {{"tempPath", path.string()}, {"b64", "data:image/png;base64," + platform::base64_encode(*bytes)}});
}

boost::asio::awaitable<CommandResult> save_screenshot(AppHandle& app, SaveOptions options, std::string temp_path) {
  platform::SaveDialog& dialog = options.dialog ? *options.dialog : platform::native_save_dialog();
  if (auto why = dialog.unavailable()) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", *why));
  std::string error;
  auto dir = temp_folder(options.temp_dir, error);
  if (!dir) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", error));
  // Only the capture's own file may be copied: the page names it, but a page
  // that names another file must not make us copy it for the user's eyes.
  if (fs::path(temp_path) != *dir / kScreenshotName)
    co_return CommandResult::failure("Ошибка копирования: это не снимок окна");

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  platform::SaveRequest request{"PNG Image", "png", screenshot_file_name(local)};
  std::function<void(std::function<void(std::optional<fs::path>)>)> ask =
      [&dialog, request](std::function<void(std::optional<fs::path>)> finish) { dialog.ask(request, finish); };
  auto chosen = co_await on_main_thread<std::optional<fs::path>>(app, std::move(ask));
  if (!chosen) co_return CommandResult::success(false);

  std::error_code ec;
  fs::copy_file(temp_path, *chosen, fs::copy_options::overwrite_existing, ec);
  if (ec) co_return CommandResult::failure(fmt::format("Ошибка копирования: {}", ec.message()));
  co_return CommandResult::success(true);
}

}  // namespace pellomar::integrations
