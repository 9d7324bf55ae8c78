/*
 * Keeps one page's event frames in a bounded deque under one mutex, and numbers them by push order
 * (pushed_, gone_). Replies held in held_ can then wait until the frames before them have been
 * taken and confirmed. Each mutating call collects its wake or due sends under the lock and runs
 * them after releasing it, so those callbacks can call back into the queue. A delivery is take(),
 * then delivered() once it has arrived.
 */
#include "shell/event_queue.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "shell/bridge_protocol.hpp"

namespace pellomar::shell {

// A limit of 0 is raised to 1, so a push always keeps at least its own frame.
EventQueue::EventQueue(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

void EventQueue::set_wake(std::function<void(Pace)> wake) {
  std::lock_guard l(mutex_);
  wake_ = std::move(wake);
}

std::function<void()> EventQueue::wake_if_due_locked(std::optional<Pace> at) {
  if (!deliverable_locked() || !wake_) return {};
  // Half the limit waiting is delivered at once: gathering must never drop.
  Pace pace = quick_ > 0 || frames_.size() > limit_ / 2 ? Pace::Frame
              : live_shown_                             ? Pace::Gathered
                                                        : Pace::Quiet;
  // A requested pace can only quicken the wake: at=Frame over a computed Quiet gives Frame, never
  // the other way round.
  if (at && *at < pace) pace = *at;
  // An outstanding wake that comes as soon or sooner serves.
  if (outstanding_ && *outstanding_ <= pace) return {};
  // For example, with Gathered outstanding and Frame computed, Frame < Gathered, so a new and
  // quicker wake is issued and recorded.
  outstanding_ = pace;
  return [wake = wake_, pace] { wake(pace); };
}

void EventQueue::pop_front_locked() {
  if (frames_.front().pace == Pace::Frame) --quick_;
  frames_.pop_front();
  ++gone_;
}

void EventQueue::push_locked(std::string frame, Pace pace) {
  frames_.push_back({std::move(frame), pace});
  ++pushed_;
  if (pace == Pace::Frame) ++quick_;
  if (frames_.size() > limit_) {
    pop_front_locked();
    // Logs on the first drop and then once every 10000 more, when the count reads 1, 10001, 20001
    // and so on.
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
  std::vector<std::function<void()>> due;
  {
    std::lock_guard l(mutex_);
    ready_ = ready;
    if (ready && pending_focus_) {
      // The latest focus state kept while not ready is queued now, behind whatever already waits.
      push_locked(event_frame(kFocusEvent, *pending_focus_), Pace::Frame);
      pending_focus_.reset();
    }
    // A new page: the replies of the one before wait for nothing it will get.
    due = due_sends_locked();
    wake = wake_if_due_locked();
  }
  for (auto& send : due) send();
  if (wake) wake();
}

void EventQueue::set_live_shown(bool shown) {
  std::function<void()> wake;
  {
    std::lock_guard l(mutex_);
    // Only a change from hidden to shown asks for the Frame pace; hiding, or repeating the same
    // state, keeps the computed pace.
    const bool now_shown = shown && !live_shown_;
    live_shown_ = shown;
    wake = wake_if_due_locked(now_shown ? std::optional(Pace::Frame) : std::nullopt);
  }
  if (wake) wake();
}

bool EventQueue::live_shown() const {
  std::lock_guard l(mutex_);
  return live_shown_;
}

bool EventQueue::ready() const {
  std::lock_guard l(mutex_);
  return ready_;
}

std::vector<std::string> EventQueue::take(std::size_t max) {
  std::lock_guard l(mutex_);
  // Cleared even when nothing is handed out, so the next push or rearm can wake again.
  outstanding_.reset();
  std::vector<std::string> out;
  if (!ready_) return out;
  // gone_ before popping is the number of the first frame taken; an earlier batch that is still
  // unconfirmed keeps its own, lower start.
  const std::uint64_t from = gone_;
  while (!frames_.empty() && out.size() < max) {
    out.push_back(std::move(frames_.front().frame));
    pop_front_locked();
  }
  if (!out.empty() && !in_flight_from_) in_flight_from_ = from;
  return out;
}

std::vector<std::function<void()>> EventQueue::due_sends_locked() {
  std::vector<std::function<void()>> due;
  // In the order they came: a reply never passes an earlier one either.
  while (!held_.empty()) {
    const std::uint64_t after = held_.front().after;
    // A send with after=5 is due once frames 0 to 4 have left the queue and no unconfirmed batch
    // starts below 5. After take(3) and take(2), gone_ is 5, but the batch from 0 is still in
    // flight, so the send waits for delivered().
    const bool arrived = gone_ >= after && (!in_flight_from_ || *in_flight_from_ >= after);
    // While the page is not ready, every held send is released.
    if (ready_ && !arrived) break;
    due.push_back(std::move(held_.front().send));
    held_.pop_front();
  }
  return due;
}

std::uint64_t EventQueue::pushed() const {
  std::lock_guard l(mutex_);
  return pushed_;
}

bool EventQueue::after_delivered(std::uint64_t after, std::function<void()> send) {
  std::vector<std::function<void()>> due;
  bool waits;
  {
    std::lock_guard l(mutex_);
    // Behind an earlier send, never before it.
    if (!held_.empty()) after = std::max(after, held_.back().after);
    held_.push_back({after, std::move(send)});
    due = due_sends_locked();
    waits = !held_.empty();
  }
  for (auto& s : due) s();
  return waits;
}

bool EventQueue::delivered() {
  std::vector<std::function<void()>> due;
  bool waits;
  {
    std::lock_guard l(mutex_);
    in_flight_from_.reset();
    due = due_sends_locked();
    waits = !held_.empty();
  }
  for (auto& s : due) s();
  return waits;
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
