// A scripted stream of one-minute klines, as a feed hands them over, ends in
// the reply of get_bot_signals on the same diary.db.
#include "cpp/market/market_fixture.hpp"
#include "market/signal_engine.hpp"

namespace pellomar::market {
namespace {

using test::kMinute;
using test::kOpen;
using test::kStart;

class SignalFeedTest : public test::MarketFixture {
 protected:
  // One kline at wall-clock offset `at_ms`, of the minute `minute` after kOpen.
  void kline(std::int64_t at_ms, const std::string& symbol, int minute, double open, double high, double low,
             double close) {
    clock.set(kStart + at_ms);
    process_kline_update(symbol, {kOpen + minute * kMinute, open, high, low, close, 12345.0}, minute % 2 == 0,
                         params, app, db_path, clock);
  }

  platform::ManualClock clock{kStart};
  // The column defaults of a fresh bot_params row, as a scanner pass reads them.
  SignalParams params{.accel_pct = 0.3, .delta_pct = 0.3, .accel_lookback = 5, .range_min_pct = 0.8};
};

// The byte-exact text of one drawing; the price as the engine writes it.
std::string level(int minute, const char* price, const char* color) {
  return R"({"tool":"level","start":{"time":)" + std::to_string((kOpen + minute * kMinute) / 1000) +
         R"(,"price":)" + price + R"(},"end":null,"color":")" + color + R"(","width":1,"style":"dashed"})";
}

nlohmann::json signal(const std::string& pair, int minute, const char* type, const char* text,
                      const std::string& drawings) {
  const std::int64_t time = kOpen + minute * kMinute;
  return {{"id", "bot_" + pair + "_" + std::to_string(time)},
          {"pair", pair},
          {"time", time},
          {"signalType", type},
          {"text", text},
          {"drawingsJson", drawings},
          {"status", "new"}};
}

TEST_F(SignalFeedTest, ScriptedKlinesEndInTheStoredSignals) {
  std::int64_t at = 0;
  // BTC: quiet minutes closing at 100 and 101 in turn, each updated twice.
  // The second update of the 20th minute finds twenty stored closes (its own
  // first update among them) in a 1 % band: a range.
  for (int m = 0; m < 20; ++m) {
    const double close = m % 2 ? 101 : 100;
    kline(at += 700, "BTCUSDT", m, close, close, close, close);
    kline(at += 700, "BTCUSDT", m, close, close + 0.2, close - 0.1, close);
  }
  const int range_minute = 19;
  // Within 3,000 ms of it: nothing.
  kline(at += 700, "BTCUSDT", 20, 100.5, 100.6, 100.4, 100.5);

  // ETH: five quiet minutes, then a 3.06 % candle 1 s later: in cool-down.
  for (int m = 30; m < 35; ++m) kline(at += 100, "ETHUSDT", m, 50, 50, 50, 50);
  kline(at += 1'000, "ETHUSDT", 35, 49.5, 50.5, 49, 50);
  // The same minute once the 3,000 ms have passed: a momentum.
  at += 3'000;
  kline(at, "ETHUSDT", 35, 49.5, 50.5, 49, 50);
  const std::int64_t momentum_at = at;

  // BTC breaks out 1 s later: nothing, every signal waits 3,000 ms.
  kline(at += 1'000, "BTCUSDT", 21, 100.5, 110, 100.5, 109);

  // ETH moves on by 0.5 % from 50 while its own cool-down runs, then after it.
  kline(momentum_at + 299'999, "ETHUSDT", 36, 50, 50.25, 50, 50.25);
  kline(momentum_at + 300'000, "ETHUSDT", 37, 50.25, 50.25, 50.25, 50.25);

  auto reply = call("get_bot_signals");
  ASSERT_TRUE(reply->ok()) << reply->error();
  const nlohmann::json expected = {
      signal("ETHUSDT", 37, "continuation", "🔥 Продолжение импульса! Прошло: +0.50%",
             "[" + level(37, "50.25", "#f97316") + "]"),
      signal("ETHUSDT", 35, "momentum", "🚀 Ускорение! Размер свечи: 3.06% (Средняя: 0.61%)",
             "[" + level(35, "50", "#22c55e") + "]"),
      signal("BTCUSDT", range_minute, "range", "📦 Ренж (Консолидация). Разброс: 1.00%",
             "[" + level(range_minute, "101", "#3b82f6") + "," + level(range_minute, "100", "#ef4444") + "]"),
  };
  EXPECT_EQ(reply->value(), expected);

  auto events = events_named("bot_signal_triggered");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["kind"], "range");
  EXPECT_EQ(events[1]["kind"], "momentum");
  EXPECT_EQ(events[2]["kind"], "continuation");
}

}  // namespace
}  // namespace pellomar::market
