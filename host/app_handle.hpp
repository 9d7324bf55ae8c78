#pragma once
// What commands and tasks may reach of the running application: its windows,
// its configuration and settings, its data folder, event emission to the page,
// the main loop, the managed state and the asynchronous runtime. The shell
// implements it; tests use a recording fake.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/pixel_rect.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace pellomar::config {
struct AppConfig;
struct Settings;
}  // namespace pellomar::config

namespace pellomar {

struct AppState;
class Runtime;

using platform::PixelRect;

// One window of the application. Operations report whether they took effect;
// callers that don't care ignore the result. Called on the main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool set_always_on_top(bool on_top) = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_visible() = 0;

  // The monitor that shows the window, or the shell's reason when it cannot
  // tell; no value when the window is on no monitor.
  virtual Result<std::optional<PixelRect>> current_monitor() {
    return Error{"the window cannot report its monitor"};
  }
  // The window's outer rectangle, frame included, or the reason.
  virtual Result<PixelRect> outer_frame() { return Error{"the window cannot report its position"}; }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const config::AppConfig& config() const = 0;
  virtual const config::Settings& settings() const = 0;

  // The per-user data folder of the application, or why the platform has none.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // The window of that label, or null. Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Whether the window of that label exists and is not minimised (a window
  // on another workspace counts as shown); safe to call from any thread.
  virtual bool window_shown(std::string_view label) = 0;

  // Sends an event to the page. Any thread; never blocks on the main thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Runs `fn` on the main thread, now or after `delay_ms`.
  virtual void run_on_main(std::function<void()> fn, int delay_ms = 0) = 0;

  // The managed state; null until the set-up step registered it.
  virtual AppState* state() = 0;
  virtual void manage(std::shared_ptr<AppState> state) = 0;

  virtual Runtime& runtime() = 0;

  // The folder of the program's resource files (the default sounds), or why
  // it is unknown.
  virtual Result<std::filesystem::path> resource_dir() const {
    std::string error;
    auto dir = platform::resource_dir(error);
    if (!dir) return Error{error};
    return *dir;
  }
};

}  // namespace pellomar
