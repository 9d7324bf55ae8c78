#pragma once
// The managed AppState of an application handle: registered once by the
// set-up step on the main thread, read by commands and tasks on any thread.
#include <memory>
#include <mutex>

namespace pellomar {
struct AppState;
}

namespace pellomar::shell {

class ManagedState {
 public:
  AppState* get() {
    std::lock_guard l(mutex_);
    return state_.get();
  }
  void set(std::shared_ptr<AppState> state) {
    std::lock_guard l(mutex_);
    state_ = std::move(state);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace pellomar::shell
