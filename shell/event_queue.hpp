#pragma once
// The events waiting for one page. Any thread may push; nothing is handed out
// before the page has announced itself ready (events sent to a page that has
// not registered its listeners are lost). Pushing never waits for the page:
// it takes a short lock and, when the queue turns deliverable, calls `wake`
// once so the shell schedules a delivery.
//
// Each event has a pace: `Frame` events are delivered with the next frame;
// `Gathered` ones (frequent live data that nobody reads faster) may wait a
// gathering period for company, so that a trickle of them costs the page one
// delivery per period instead of one each. A `Frame` event takes every event
// waiting before it along, so the order stays the order of pushing.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::shell {

enum class Pace { Frame, Gathered };

class EventQueue {
 public:
  // `limit`: frames kept at most; past it the oldest are dropped (a page that
  // stopped reading must not grow the program without bound).
  explicit EventQueue(std::size_t limit = 100000);

  // Called, outside the lock, when frames became deliverable and no wake of
  // that pace or a quicker one is outstanding, with the pace to deliver at.
  // Set before the first push.
  void set_wake(std::function<void(Pace)> wake);

  void push(std::string frame, Pace pace = Pace::Frame);
  // Only the latest focus state is kept while the page is not ready.
  void set_focus(bool focused);
  // true: the page has registered its listeners; false: a new page began.
  void set_ready(bool ready);
  bool ready() const;

  // Up to `max` frames, oldest first; empty before ready. Clears the
  // outstanding wake, so the next push wakes again.
  std::vector<std::string> take(std::size_t max);
  std::size_t size() const;
  // After a delivery: wakes again for whatever still waits (at its pace),
  // whether or not a wake was outstanding.
  void rearm();
  std::size_t dropped() const;

 private:
  bool deliverable_locked() const { return ready_ && !frames_.empty(); }
  // Returns the wake to call when one is due.
  std::function<void()> wake_if_due_locked();
  void push_locked(std::string frame, Pace pace);

  mutable std::mutex mutex_;
  std::size_t limit_;
  struct Waiting {
    std::string frame;
    Pace pace;
  };
  std::deque<Waiting> frames_;
  // Frames of pace `Frame` among frames_.
  std::size_t quick_ = 0;
  std::optional<bool> pending_focus_;
  bool ready_ = false;
  // The pace of the outstanding wake, if one is.
  std::optional<Pace> outstanding_;
  std::size_t dropped_ = 0;
  std::function<void(Pace)> wake_;
};

}  // namespace pellomar::shell
