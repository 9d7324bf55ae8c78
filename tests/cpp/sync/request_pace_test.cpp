#include "sync/request_pace.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/run_async.hpp"
#include "host/command.hpp"

namespace pellomar::sync {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kAt = 1'750'000'000'000 / kMinute * kMinute + 10'000;  // 10 s into a minute

// Runs `steps` on a pace over a clock that waits pass at once; answers the
// clock's time after each.
std::vector<std::int64_t> paced(const std::function<boost::asio::awaitable<void>(RequestPace&)>& step, int times) {
  platform::ManualClock clock(kAt);
  RequestPace pace(clock, [&clock](long long ms) -> boost::asio::awaitable<void> {
    clock.advance(ms);
    co_return;
  });
  std::vector<std::int64_t> at;
  test::run_async([&]() -> boost::asio::awaitable<CommandResult> {
    for (int i = 0; i < times; ++i) {
      co_await step(pace);
      at.push_back(clock.now_ms() - kAt);
    }
    co_return CommandResult::success(nullptr);
  });
  return at;
}

TEST(RequestPace, BinanceWeightWaitsForTheNextMinuteWithHeadroom) {
  // 2,400 a minute less 240 of headroom: 72 requests of 30, then the 73rd
  // waits for the minute's turn (50 s on) and a second more.
  const auto at = paced([](RequestPace& p) { return p.before_binance(30); }, 73);
  ASSERT_EQ(at.size(), 73u);
  EXPECT_EQ(at[71], 0);
  EXPECT_EQ(at[72], 51'000);
}

TEST(RequestPace, TheExchangesCountOverridesALowerOwnOne) {
  // Another program of the address used 2,000 this minute: after one
  // request the header says 2,005, and the next of 5 fits only 160 more.
  int n = 0;
  const auto at = paced(
      [&n](RequestPace& p) -> boost::asio::awaitable<void> {
        co_await p.before_binance(5);
        if (n++ > 0) co_return;  // later replies without the count, as through a proxy
        LimitHeaders h;
        h.used_weight_1m = 2005;
        p.after(h);
      },
      33);
  EXPECT_EQ(at[31], 0);       // 2,005 + 31 × 5 = 2,160
  EXPECT_EQ(at[32], 51'000);  // the 33rd would pass it
}

TEST(RequestPace, BybitWaitsForTheWindowOnlyWhenNothingIsLeft) {
  struct Case {
    const char* name;
    long long left;
    std::int64_t reset_in;
    std::int64_t waited;
  };
  const Case cases[] = {
      {"one left", 1, 700, 0},
      {"none left", 0, 700, 710},
      {"none left, window already turned", 0, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = paced(
        [&](RequestPace& p) -> boost::asio::awaitable<void> {
          co_await p.before_bybit();
          LimitHeaders h;
          h.limit_left = c.left;
          h.limit_reset_ms = p.clock().now_ms() + c.reset_in;
          p.after(h);
        },
        2);
    EXPECT_EQ(at[1] - at[0], c.waited);
  }
}

}  // namespace
}  // namespace pellomar::sync
