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
// waiting before it along, so the order stays the order of pushing. While the
// page shows no live chart, gathered events wait longer (`Quiet`): nobody
// looks at them until one is shown, and then they come with the next frame.
//
// A transport whose replies travel apart from its events (the window's)
// sends each reply through after_delivered(), so that a reply never reaches
// the page before an event pushed before it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::shell {

// The paces from the quickest; a wake's pace says how soon to deliver.
enum class Pace { Frame, Gathered, Quiet };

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
  // Whether the page shows a live chart (true until it says otherwise): if
  // not, gathered events wait at the `Quiet` pace. Shown again, whatever
  // waits is woken at the `Frame` pace.
  void set_live_shown(bool shown);
  bool live_shown() const;

  // Up to `max` frames, oldest first; empty before ready. Clears the
  // outstanding wake, so the next push wakes again. What it hands out is
  // under way until delivered() (for the replies that wait on it).
  std::vector<std::string> take(std::size_t max);
  std::size_t size() const;
  // After a delivery: wakes again for whatever still waits (at its pace),
  // whether or not a wake was outstanding.
  void rearm();
  std::size_t dropped() const;

  // How many frames were pushed so far: a reply made now comes after them.
  std::uint64_t pushed() const;
  // Runs `send` once the first `after` frames pushed have reached the page
  // (taken, and their delivery confirmed by delivered()) or been dropped; at
  // once when none of them is left or the page is not ready (its events wait
  // for it anyway). Sends run in the order they came. True when `send` waits:
  // the caller should deliver now rather than at the pace. Called on the
  // delivering thread.
  bool after_delivered(std::uint64_t after, std::function<void()> send);
  // The frames taken so far have reached the page: runs the sends now due.
  // True when sends still wait for frames not taken yet (deliver again now).
  bool delivered();

 private:
  bool deliverable_locked() const { return ready_ && !frames_.empty(); }
  // Returns the wake to call when one is due.
  std::function<void()> wake_if_due_locked(std::optional<Pace> at = std::nullopt);
  void push_locked(std::string frame, Pace pace);
  void pop_front_locked();
  // Sends whose frames have all reached the page, taken from held_.
  std::vector<std::function<void()>> due_sends_locked();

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
  bool live_shown_ = true;
  // Frames pushed so far, and of them those that left the queue (taken or
  // dropped; they leave oldest first): a frame's number is its push order.
  std::uint64_t pushed_ = 0;
  std::uint64_t gone_ = 0;
  // The first frame of the delivery under way, if one is.
  std::optional<std::uint64_t> in_flight_from_;
  struct HeldSend {
    std::uint64_t after;  // the frames numbered below this come first
    std::function<void()> send;
  };
  std::deque<HeldSend> held_;
  std::function<void(Pace)> wake_;
};

}  // namespace pellomar::shell
