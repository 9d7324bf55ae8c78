// What a drop costs the engine's history and the chart: after a reconnect
// the minutes missed come by REST, the minute broken off is the exchange's
// complete candle, and the page gets the chart candles of that span. The
// exchange is a model whose candles are known at every moment.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "cpp/market/feeds_fixture.hpp"
#include "cpp/market/market_model.hpp"
#include "market/binance_feeds.hpp"
#include "market/bybit_feed.hpp"

namespace pellomar::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Candles = std::vector<SimpleCandle>;

class CatchUp : public FeedsFixture {
 protected:
  CatchUp() {
    rest.route("/v5/market/kline", market.bybit_klines());
    rest.route("/fapi/v1/klines", market.binance_klines());
    rest.route("/api/v3/klines", market.binance_klines());
  }

  // A feed still running when a check fails must not outlive the fixture.
  ~CatchUp() override { app.runtime().stop(); }

  template <class Pred>
  static bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !pred()) std::this_thread::sleep_for(2ms);
    return pred();
  }

  std::vector<SimpleCandle> history(const std::string& symbol) {
    auto h = state->candle_history.lock();
    auto it = h->find(symbol);
    return it == h->end() ? std::vector<SimpleCandle>{} : it->second;
  }
  // What the exchange holds now from `first` on: the history to have.
  std::vector<SimpleCandle> exchange_minutes(const std::string& symbol, std::int64_t first) {
    return market.candles(symbol, kMinute, first, 50);
  }
  bool wait_history_is(const std::string& symbol, const std::vector<SimpleCandle>& want,
                       std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (MarketModel::describe(history(symbol)) == MarketModel::describe(want)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  static json payload(const std::string& symbol, const SimpleCandle& c) {
    return {{"close", c.close}, {"high", c.high}, {"low", c.low}, {"open", c.open},
            {"symbol", symbol}, {"time", c.time / 1000}, {"volume", c.volume}};
  }
  // Bybit streams the running minute and the running chart candle; a minute
  // that ends is sent once more, complete and confirmed.
  void stream_bybit(const std::string& symbol, std::int64_t from, std::int64_t to, std::int64_t step) {
    for (std::int64_t t = from; t <= to; t += step) {
      if (t > from && t / kMinute != (t - step) / kMinute) {
        const std::int64_t closed = (t - step) / kMinute * kMinute;
        const auto c = MarketModel::candle(symbol, closed, kMinute, closed + kMinute - 1);
        streams.send_text(bybit_kline_message("1", symbol, c.time, c.open, c.high, c.low, c.close, c.volume, true));
      }
      clock.set(t);
      const auto c = market.running(symbol);
      streams.send_text(bybit_kline_message("1", symbol, c.time, c.open, c.high, c.low, c.close, c.volume));
      const auto chart = market.running(symbol, 5 * kMinute);
      streams.send_text(
          bybit_kline_message("5", symbol, chart.time, chart.open, chart.high, chart.low, chart.close, chart.volume));
    }
  }

  platform::ManualClock clock{kOpen};  // the exchange's time, and the engine's
  MarketModel market{clock};
};

TEST_F(CatchUp, ABybitReconnectFillsTheMinutesMissedAndCompletesTheOneBrokenOff) {
  auto in = inputs({"SOLUSDT"}, "5m");
  in.clock = &clock;
  auto first = start(market::run_bybit_ws(in));
  ASSERT_TRUE(streams.wait_received(1));
  stream_bybit("SOLUSDT", kOpen, kOpen + 80'000, 10'000);  // minute 1 broken off 20 s in
  ASSERT_TRUE(wait_history_is("SOLUSDT", exchange_minutes("SOLUSDT", kOpen))) << MarketModel::describe(history("SOLUSDT"));
  streams.drop();
  ASSERT_TRUE(finished(first));

  clock.set(kOpen + 4 * kMinute + 30'000);  // back three and a half minutes later
  const std::size_t events_before = count_events("bot_kline_update");
  auto second = start(market::run_bybit_ws(in));
  ASSERT_TRUE(streams.wait_received(2));
  const auto want = exchange_minutes("SOLUSDT", kOpen);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_TRUE(wait_history_is("SOLUSDT", want)) << "have:\n" << MarketModel::describe(history("SOLUSDT")) << "want:\n" << MarketModel::describe(want);
  // The chart candles from the one that held the minute broken off, as the exchange has them now.
  const auto chart = market.candles("SOLUSDT", 5 * kMinute, kOpen + kMinute - 5 * kMinute + 1, 50);
  ASSERT_FALSE(chart.empty());
  ASSERT_TRUE(wait_for([&] { return count_events("bot_kline_update") >= events_before + chart.size(); }));
  const auto sent = events_named("bot_kline_update");
  ASSERT_GE(sent.size(), events_before + chart.size());
  for (std::size_t i = 0; i < chart.size(); ++i)
    EXPECT_EQ(sent[events_before + i], payload("SOLUSDT", chart[i])) << i;
  // Corrections raise nothing.
  EXPECT_EQ(count_events("bot_signal_triggered"), 0u);
  streams.close();
  ASSERT_TRUE(finished(second));
}

// REST does not answer when the stream comes back: the catch-up is tried
// again while the stream delivers, from the minute kept when it broke, not
// from the running minutes the stream has brought since.
TEST_F(CatchUp, AStreamsCatchUpThatFailsIsTriedAgainFromWhereTheDropBegan) {
  auto in = inputs({"SOLUSDT"}, "5m");
  in.clock = &clock;
  in.timings.catch_up_retry = 0ms;
  auto first = start(market::run_bybit_ws(in));
  ASSERT_TRUE(streams.wait_received(1));
  stream_bybit("SOLUSDT", kOpen, kOpen + 80'000, 10'000);
  ASSERT_TRUE(wait_history_is("SOLUSDT", exchange_minutes("SOLUSDT", kOpen))) << MarketModel::describe(history("SOLUSDT"));
  streams.drop();
  ASSERT_TRUE(finished(first));

  rest.script("/v5/market/kline", {Fault::None, {503, "<html>busy</html>", "text/html"}});
  clock.set(kOpen + 4 * kMinute + 30'000);
  auto second = start(market::run_bybit_ws(in));
  ASSERT_TRUE(streams.wait_received(2));
  // The stream delivers the running minute meanwhile; the next read tries again.
  stream_bybit("SOLUSDT", clock.now_ms(), clock.now_ms() + 20'000, 10'000);
  const auto want = exchange_minutes("SOLUSDT", kOpen);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_TRUE(wait_history_is("SOLUSDT", want))
      << "have:\n" << MarketModel::describe(history("SOLUSDT")) << "want:\n" << MarketModel::describe(want);
  streams.close();
  ASSERT_TRUE(finished(second));
}

// A poll that failed for minutes: once it answers again the minutes in
// between are asked for too, not only the last two.
TEST_F(CatchUp, APollThatComesBackFillsTheMinutesItMissed) {
  std::atomic<bool> down{false};
  const Handler model = market.binance_klines();
  const StopsRuntime stops{app};
  rest.route("/fapi/v1/klines", [&](const FakeRequest& r) {
    if (down) return FakeResponse{503, "<html>down</html>", "text/html"};
    return model(r);
  });
  clock.set(kOpen + 10'000);
  auto in = inputs({"AAAUSDT"}, "1h");
  in.clock = &clock;
  auto poll = start(market::run_futures_rest(in));
  // The closed minute and the running one.
  ASSERT_TRUE(wait_history_is("AAAUSDT", exchange_minutes("AAAUSDT", kOpen - kMinute)));
  down = true;
  const auto failed = rest.requests().size();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (rest.requests().size() < failed + 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  clock.set(kOpen + 3 * kMinute + 30'000);
  down = false;
  const auto want = exchange_minutes("AAAUSDT", kOpen - kMinute);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_TRUE(wait_history_is("AAAUSDT", want)) << "have:\n" << MarketModel::describe(history("AAAUSDT")) << "want:\n" << MarketModel::describe(want);
  raise_restart();
  ASSERT_TRUE(finished(poll));
}

// A cycle that spans more than a minute of the exchange (hanging requests,
// many coins, the inactive window's pause): the minutes that closed meanwhile
// are asked for, so none keeps the partial candle the cycle before saw.
TEST_F(CatchUp, APollCycleLongerThanAMinuteLeavesNoPartialMinute) {
  clock.set(kOpen + 10'000);
  auto in = inputs({"AAAUSDT"}, "1h");
  in.clock = &clock;
  const StopsRuntime stops{app};
  auto poll = start(market::run_futures_rest(in));
  ASSERT_TRUE(wait_history_is("AAAUSDT", exchange_minutes("AAAUSDT", kOpen - kMinute)));
  clock.set(kOpen + 2 * kMinute + 30'000);
  const auto want = exchange_minutes("AAAUSDT", kOpen - kMinute);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_TRUE(wait_history_is("AAAUSDT", want)) << "have:\n" << MarketModel::describe(history("AAAUSDT")) << "want:\n" << MarketModel::describe(want);
  raise_restart();
  ASSERT_TRUE(finished(poll));
}

}  // namespace
}  // namespace pellomar::test
