#pragma once
// Time behind an interface, so time-dependent rules can be tested at their
// exact boundaries: the wall clock (calendar time, which the user or the
// system may step) and a monotonic clock for spans such as cool-downs.
#include <atomic>
#include <cstdint>

namespace pellomar::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch, UTC.
  virtual std::int64_t now_ms() const = 0;
  // Milliseconds from an arbitrary origin that never steps back; only
  // differences mean anything.
  virtual std::int64_t steady_ms() const { return now_ms(); }
};

// The real clock.
const Clock& system_clock();

// A clock that tests set by hand; safe to read from other threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : now_(start_ms), steady_(start_ms) {}
  std::int64_t now_ms() const override { return now_.load(); }
  std::int64_t steady_ms() const override { return steady_.load(); }
  // Time passes: both clocks move.
  void set(std::int64_t ms) { advance(ms - now_.load()); }
  void advance(std::int64_t ms) {
    now_ += ms;
    steady_ += ms;
  }
  // The wall clock is stepped (by the user, or a time sync); no time passes.
  void step_wall(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> steady_;
};

}  // namespace pellomar::platform
