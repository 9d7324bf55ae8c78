#include "shell/event_queue.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "shell/bridge_protocol.hpp"

namespace pellomar::shell {

EventQueue::EventQueue(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

void EventQueue::set_wake(std::function<void(Pace)> wake) {
  std::lock_guard l(mutex_);
  wake_ = std::move(wake);
}

std::function<void()> EventQueue::wake_if_due_locked() {
  if (!deliverable_locked() || !wake_) return {};
  const Pace pace = quick_ > 0 ? Pace::Frame : Pace::Gathered;
  // An outstanding wake that comes as soon or sooner serves.
  if (outstanding_ && (*outstanding_ == Pace::Frame || pace == Pace::Gathered)) return {};
  outstanding_ = pace;
  return [wake = wake_, pace] { wake(pace); };
}

void EventQueue::push_locked(std::string frame, Pace pace) {
  frames_.push_back({std::move(frame), pace});
  if (pace == Pace::Frame) ++quick_;
  if (frames_.size() > limit_) {
    if (frames_.front().pace == Pace::Frame) --quick_;
    frames_.pop_front();
    if (dropped_++ % 10000 == 0)
      platform::log_err(fmt::format("[SHELL] the page is not reading its events; {} dropped so far", dropped_));
  }
}

void EventQueue::push(std::string frame, Pace pace) {
  std::function<void()> wake;
  {
    std::lock_guard l(mutex_);
    push_locked(std::move(frame), pace);
    wake = wake_if_due_locked();
  }
  if (wake) wake();
}

void EventQueue::set_focus(bool focused) {
  std::function<void()> wake;
  {
    std::lock_guard l(mutex_);
    if (!ready_) {
      pending_focus_ = focused;
      return;
    }
    push_locked(event_frame(kFocusEvent, focused), Pace::Frame);
    wake = wake_if_due_locked();
  }
  if (wake) wake();
}

void EventQueue::set_ready(bool ready) {
  std::function<void()> wake;
  {
    std::lock_guard l(mutex_);
    ready_ = ready;
    if (ready && pending_focus_) {
      push_locked(event_frame(kFocusEvent, *pending_focus_), Pace::Frame);
      pending_focus_.reset();
    }
    wake = wake_if_due_locked();
  }
  if (wake) wake();
}

bool EventQueue::ready() const {
  std::lock_guard l(mutex_);
  return ready_;
}

std::vector<std::string> EventQueue::take(std::size_t max) {
  std::lock_guard l(mutex_);
  outstanding_.reset();
  std::vector<std::string> out;
  if (!ready_) return out;
  while (!frames_.empty() && out.size() < max) {
    if (frames_.front().pace == Pace::Frame) --quick_;
    out.push_back(std::move(frames_.front().frame));
    frames_.pop_front();
  }
  return out;
}

void EventQueue::rearm() {
  std::function<void()> wake;
  {
    std::lock_guard l(mutex_);
    outstanding_.reset();
    wake = wake_if_due_locked();
  }
  if (wake) wake();
}

std::size_t EventQueue::size() const {
  std::lock_guard l(mutex_);
  return frames_.size();
}

std::size_t EventQueue::dropped() const {
  std::lock_guard l(mutex_);
  return dropped_;
}

}  // namespace pellomar::shell
