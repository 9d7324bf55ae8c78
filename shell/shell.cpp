// Stand-in shell until the desktop window exists: runs the set-up step and
// keeps the process (and its tasks) alive, with no page attached.
#include "shell/shell.hpp"

#include <chrono>
#include <thread>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

namespace pellomar {
namespace {

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(const config::AppConfig& c) : config_(c) {}
  const config::AppConfig& config() const override { return config_; }
  const config::Settings& settings() const override { return settings_; }
  std::optional<std::filesystem::path> app_data_dir(std::string& error) const override {
    auto base = platform::local_data_dir(error);
    if (!base) return std::nullopt;
    return *base / config_.identifier;
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  bool window_shown(std::string_view) override { return false; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void run_on_main(std::function<void()> fn, int) override { runtime_.post_blocking(std::move(fn)); }
  AppState* state() override { return state_.get(); }
  void manage(std::shared_ptr<AppState> s) override { state_ = std::move(s); }
  Runtime& runtime() override { return runtime_; }

 private:
  const config::AppConfig& config_;
  config::Settings settings_;
  std::shared_ptr<AppState> state_;
  Runtime runtime_;
};

}  // namespace

int run_shell(const config::AppConfig& config, ShellHooks hooks) {
  HeadlessApp app(config);
  if (auto error = hooks.setup(app)) {
    platform::log_err("[SETUP] " + *error);
    return 101;
  }
  platform::log_out("[SHELL] running without a window");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace pellomar
