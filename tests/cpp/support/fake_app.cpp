/*
 * Implements the test application handle and the reply recorder. FakeApp keeps emitted events and
 * queued main-thread work under one mutex: emit wakes wait_events, and queued work runs only when
 * the test calls drain_main. Its real runtime is stopped in the destructor. RecordingReply keeps
 * only the first resolve or reject but counts every settlement, so a test can see a command that
 * replied twice.
 */
#include "cpp/support/fake_app.hpp"

namespace pellomar::test {

FakeApp::FakeApp(std::filesystem::path data_dir, unsigned workers)
    : data_dir_(std::move(data_dir)), runtime_(workers, 2) {}

// Stops the runtime before the members it may still reach are destroyed.
FakeApp::~FakeApp() { runtime_.stop(); }

Result<std::filesystem::path> FakeApp::app_data_dir() const {
  // An empty data folder stands for a platform without one, so the lookup fails instead of giving
  // an empty path.
  if (data_dir_.empty()) return Error{"no home folder"};
  return data_dir_;
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  if (label == config::kMainWindow && has_main_window) return main_window;
  return nullptr;
}

bool FakeApp::window_shown(std::string_view label) {
  // A window counts as shown only when it exists, is visible and is not minimized.
  return label == config::kMainWindow && has_main_window && main_window->visible && !main_window->minimized;
}

void FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  // The hook runs before the lock is taken. If it throws, the event is not recorded and no waiter
  // is woken.
  if (on_emit) on_emit(event);
  {
    std::lock_guard l(mutex_);
    events_.push_back({std::string(event), payload});
  }
  events_cv_.notify_all();
}

void FakeApp::run_on_main(std::function<void()> fn, int delay_ms) {
  std::lock_guard l(mutex_);
  // Due time is now plus the delay, so a delay of 0 makes the work due at the next drain.
  main_queue_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), delay_ms, std::move(fn)});
}

AppState* FakeApp::state() {
  std::lock_guard l(mutex_);
  return state_.get();
}

void FakeApp::manage(std::shared_ptr<AppState> s) {
  std::lock_guard l(mutex_);
  state_ = std::move(s);
}

// Each pass takes the first due item in queue order and runs it outside the lock, so the work may
// queue more. New work already due is run in the same drain. Items not yet due stay queued, and
// the loop ends when none is due.
int FakeApp::drain_main() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard l(mutex_);
      auto now = std::chrono::steady_clock::now();
      auto it = std::find_if(main_queue_.begin(), main_queue_.end(), [&](const Queued& q) { return q.due <= now; });
      if (it == main_queue_.end()) return ran;
      fn = std::move(it->fn);
      main_queue_.erase(it);
    }
    fn();
    ++ran;
  }
}

std::vector<int> FakeApp::pending_delays() const {
  std::lock_guard l(mutex_);
  std::vector<int> out;
  for (const auto& q : main_queue_) out.push_back(q.delay_ms);
  return out;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard l(mutex_);
  return events_;
}

bool FakeApp::wait_events(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return events_cv_.wait_for(l, limit, [&] { return events_.size() >= n; });
}

void RecordingReply::resolve(const nlohmann::json& value) {
  {
    std::lock_guard l(mutex_);
    // Only the first settlement sets the outcome; later resolves or rejects just raise the count.
    if (count_++ == 0) {
      ok_ = true;
      value_ = value;
    }
  }
  cv_.notify_all();
}

void RecordingReply::reject(const std::string& text) {
  {
    std::lock_guard l(mutex_);
    if (count_++ == 0) {
      ok_ = false;
      error_ = text;
    }
  }
  cv_.notify_all();
}

void RecordingReply::resolve_encoded(const std::string& json_text) {
  {
    std::lock_guard l(mutex_);
    // The text is kept only for the first settlement. If parsing throws, the text stays stored but
    // the reply remains unsettled.
    if (count_ == 0) encoded_ = json_text;
  }
  resolve(nlohmann::json::parse(json_text));
}

std::string RecordingReply::encoded() const {
  std::lock_guard l(mutex_);
  return encoded_;
}

bool RecordingReply::wait(std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  // Returns as soon as any settlement has arrived, or false when the limit passes first.
  return cv_.wait_for(l, limit, [&] { return count_ > 0; });
}

bool RecordingReply::settled() const {
  std::lock_guard l(mutex_);
  return count_ > 0;
}
bool RecordingReply::ok() const {
  std::lock_guard l(mutex_);
  return ok_;
}
nlohmann::json RecordingReply::value() const {
  std::lock_guard l(mutex_);
  return value_;
}
std::string RecordingReply::error() const {
  std::lock_guard l(mutex_);
  return error_;
}
int RecordingReply::count() const {
  std::lock_guard l(mutex_);
  return count_;
}

}  // namespace pellomar::test
