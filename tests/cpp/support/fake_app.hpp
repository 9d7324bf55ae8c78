#pragma once
// A recording application handle for tests: windows that log their
// operations, captured events, a main-thread queue that the test drains, and a
// real runtime.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/command.hpp"
#include "host/runtime.hpp"

namespace pellomar::test {

class FakeWindow final : public Window {
 public:
  bool show() override { return log("show"); }
  bool unminimize() override {
    minimized = false;
    return log("unminimize");
  }
  bool set_focus() override { return log("set_focus"); }
  bool set_always_on_top(bool on) override { return log(on ? "always_on_top:true" : "always_on_top:false"); }
  bool is_minimized() override { return minimized; }
  bool is_visible() override { return visible; }

  std::vector<std::string> ops() const {
    std::lock_guard l(mutex_);
    return ops_;
  }
  bool minimized = false;
  bool visible = true;

 private:
  bool log(const char* op) {
    std::lock_guard l(mutex_);
    ops_.push_back(op);
    return true;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
};

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class FakeApp final : public AppHandle {
 public:
  // `data_dir` empty: the platform has no data folder.
  explicit FakeApp(std::filesystem::path data_dir = {}, unsigned workers = 2);
  ~FakeApp() override;

  const config::AppConfig& config() const override { return config_; }
  const config::Settings& settings() const override { return settings_; }
  Result<std::filesystem::path> app_data_dir() const override;
  std::shared_ptr<Window> window(std::string_view label) override;
  bool window_shown(std::string_view label) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void run_on_main(std::function<void()> fn, int delay_ms = 0) override;
  AppState* state() override;
  void manage(std::shared_ptr<AppState> s) override;
  Runtime& runtime() override { return runtime_; }

  // Runs the queued main-thread work whose delay has passed; returns how many ran.
  int drain_main();
  // The delays of the queued main-thread work, in queue order.
  std::vector<int> pending_delays() const;
  std::vector<EmittedEvent> events() const;
  // Waits until `n` events were emitted or the time runs out.
  bool wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));

  config::AppConfig config_ = config::build_app_config();
  config::Settings settings_;
  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>();
  bool has_main_window = true;
  // Runs at every emit, before it is recorded; a test may throw from it.
  std::function<void(std::string_view event)> on_emit;

 private:
  struct Queued {
    std::chrono::steady_clock::time_point due;
    int delay_ms;
    std::function<void()> fn;
  };
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::condition_variable events_cv_;
  std::vector<EmittedEvent> events_;
  std::deque<Queued> main_queue_;
  std::shared_ptr<AppState> state_;
  Runtime runtime_;
};

// A reply channel that records how the call was settled.
class RecordingReply final : public Reply {
 public:
  void resolve(const nlohmann::json& value) override;
  void reject(const std::string& text) override;
  // Keeps the text as sent, and its parsed value.
  void resolve_encoded(const std::string& json_text) override;
  std::string encoded() const;
  // Waits for the first settlement; false when none came in time.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool settled() const;
  bool ok() const;
  nlohmann::json value() const;
  std::string error() const;
  int count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  nlohmann::json value_;
  std::string error_;
  std::string encoded_;
};

}  // namespace pellomar::test
