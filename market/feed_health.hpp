#pragma once
// The one connection status the screener shows, gathered from the feeds of a
// pass: "connected" once every feed of the pass delivers, "unreachable" (with
// the reason and the next try of the feed that failed) while any one cannot,
// "degraded" while only the spot stream is down and the poll carries its
// coins, and back to "connected" when all deliver again.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

class FeedHealth {
 public:
  enum class Feed { Spot, Futures, Bybit };

  FeedHealth(AppHandle& app, const platform::Clock& clock) : app_(app), clock_(clock) {}

  // A feed of this pass: the pass is not connected until it is up.
  void expect(Feed feed);
  // The feed connected, or a poll cycle got an answer.
  void up(Feed feed);
  // The feed could not reach the exchange; it tries again in `retry_in_ms`.
  void down(Feed feed, std::string reason, std::int64_t retry_in_ms);

 private:
  enum class State { Absent, Connecting, Up, Down };
  struct Entry {
    State state = State::Absent;
    std::string reason;
    std::int64_t retry_at_ms = 0;
  };
  void report();  // with mutex_ held

  AppHandle& app_;
  const platform::Clock& clock_;
  std::mutex mutex_;
  std::array<Entry, 3> feeds_;
};

}  // namespace pellomar::market
