#pragma once
// The events waiting for one page. Any thread may push; nothing is handed out
// before the page has announced itself ready (events sent to a page that has
// not registered its listeners are lost). Pushing never waits for the page:
// it takes a short lock and, when the queue turns deliverable, calls `wake`
// once so the shell schedules a delivery.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::shell {

class EventQueue {
 public:
  // `limit`: frames kept at most; past it the oldest are dropped (a page that
  // stopped reading must not grow the program without bound).
  explicit EventQueue(std::size_t limit = 100000);

  // Called, outside the lock, when frames became deliverable and no wake is
  // outstanding. Set before the first push.
  void set_wake(std::function<void()> wake);

  void push(std::string frame);
  // Only the latest focus state is kept while the page is not ready.
  void set_focus(bool focused);
  // true: the page has registered its listeners; false: a new page began.
  void set_ready(bool ready);
  bool ready() const;

  // Up to `max` frames, oldest first; empty before ready. Clears the
  // outstanding wake, so the next push wakes again.
  std::vector<std::string> take(std::size_t max);
  std::size_t size() const;
  std::size_t dropped() const;

 private:
  bool deliverable_locked() const { return ready_ && !frames_.empty(); }
  // Returns the wake to call when one is due.
  std::function<void()> wake_if_due_locked();
  void push_locked(std::string frame);

  mutable std::mutex mutex_;
  std::size_t limit_;
  std::deque<std::string> frames_;
  std::optional<bool> pending_focus_;
  bool ready_ = false;
  bool wake_outstanding_ = false;
  std::size_t dropped_ = 0;
  std::function<void()> wake_;
};

}  // namespace pellomar::shell
