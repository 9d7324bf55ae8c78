// The scanner through a loopback proxy that resets, stalls and refuses the
// exchange's stream and REST at random, for half an hour of the exchange's
// time: whenever the path is broken the screener is told the exchange is
// unreachable, whenever it is whole again it is told connected, and after
// every recovery the engine's minutes and the chart's last candle are the
// exchange's (no hole, no partial minute, no duplicate).
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "cpp/market/feeds_fixture.hpp"
#include "cpp/market/market_model.hpp"
#include "fakes/fault_proxy.hpp"
#include "market/scanner.hpp"

namespace pellomar::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Candles = std::vector<SimpleCandle>;

class FlakyNetwork : public FeedsFixture {
 protected:
  FlakyNetwork() : rest_path(rest.port()), stream_path(streams.port()) {
    rest.route("/v5/market/tickers", [](const FakeRequest&) {
      return FakeResponse{200, R"({"result":{"list":[{"symbol":"SOLUSDT","turnover24h":"25000000"},
        {"symbol":"BTCUSDT","turnover24h":"90000000"}]}})"};
    });
    rest.route("/v5/market/kline", market.bybit_klines());
    app.settings_.bybit_rest = rest_path.http_base();
    app.settings_.bybit_ws = stream_path.ws_base();
    *state->active_exchange.lock() = "bybit";
    *state->screener_tf.lock() = "5m";
    scanner.retry_first = 100ms;
    scanner.retry_max = 400ms;
    scanner.ticker_timeout = 300ms;
    scanner.pass_pause = 60s;
    scanner.reselect_every = 3'600s;
    scanner.feeds = timings;
    scanner.feeds.read_timeout = 400ms;
    scanner.feeds.heartbeat = 100ms;
    scanner.feeds.request_timeout = 300ms;
    scanner.feeds.connect_timeout = 300ms;
  }
  ~FlakyNetwork() override { app.runtime().stop(); }

  std::vector<SimpleCandle> history(const std::string& symbol) {
    auto h = state->candle_history.lock();
    auto it = h->find(symbol);
    return it == h->end() ? std::vector<SimpleCandle>{} : it->second;
  }
  // The exchange's minutes over the span the engine keeps.
  std::vector<SimpleCandle> exchange_minutes(const std::string& symbol) {
    const auto kept = history(symbol);
    return kept.empty() ? kept : market.candles(symbol, kMinute, kept.front().time, 50);
  }
  std::optional<json> last_chart_candle(const std::string& symbol) {
    const auto sent = events_named("bot_kline_update");
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if ((*it)["symbol"] == symbol) return *it;
    return std::nullopt;
  }
  json exchange_chart_candle(const std::string& symbol) {
    const auto c = market.running(symbol, 5 * kMinute);
    return {{"close", c.close}, {"high", c.high}, {"low", c.low}, {"open", c.open},
            {"symbol", symbol}, {"time", c.time / 1000}, {"volume", c.volume}};
  }
  bool engine_and_chart_match() {
    for (const char* symbol : {"SOLUSDT", "BTCUSDT"}) {
      const auto kept = history(symbol);
      if (kept.empty() || MarketModel::describe(kept) != MarketModel::describe(exchange_minutes(symbol))) return false;
      if (kept.back().time != market.running(symbol).time) return false;
      if (last_chart_candle(symbol) != exchange_chart_candle(symbol)) return false;
    }
    return true;
  }
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(3ms);
    }
    return pred();
  }
  std::string status() { return (*state->scanner_status.lock()).state; }

  // The exchange's time moves by `step`, and its stream sends what Bybit
  // sends: a minute that ended, complete and confirmed, then the running
  // minute and the running chart candle of each coin.
  void tick(std::int64_t step) {
    const std::int64_t before = clock.now_ms();
    clock.advance(step);
    for (const char* symbol : {"SOLUSDT", "BTCUSDT"}) {
      if (before / kMinute != clock.now_ms() / kMinute) {
        const std::int64_t closed = (clock.now_ms() / kMinute - 1) * kMinute;
        const auto c = MarketModel::candle(symbol, closed, kMinute, closed + kMinute - 1);
        streams.send_text(bybit_kline_message("1", symbol, c.time, c.open, c.high, c.low, c.close, c.volume, true));
      }
      const auto c = market.running(symbol);
      streams.send_text(bybit_kline_message("1", symbol, c.time, c.open, c.high, c.low, c.close, c.volume));
      const auto chart = market.running(symbol, 5 * kMinute);
      streams.send_text(
          bybit_kline_message("5", symbol, chart.time, chart.open, chart.high, chart.low, chart.close, chart.volume));
    }
  }

  platform::ManualClock clock{kOpen + 7'000};  // the exchange's time, and the scanner's
  MarketModel market{clock};
  FaultProxy rest_path;
  FaultProxy stream_path;
  market::ScannerTimings scanner;
};

TEST_F(FlakyNetwork, StatusAndHistoryStayTrueThroughRandomDropsStallsAndResets) {
  const unsigned seed = 71;
  std::mt19937 random(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  auto loop = start(market::run_scanner_loop(app, db_path, scanner, clock));
  ASSERT_TRUE(streams.wait_received(1));  // subscribed
  tick(1'000);
  ASSERT_TRUE(wait_for([&] { return status() == "connected"; })) << status();
  enum Fault { ResetBoth, StallStream, StallBoth, RefuseBoth, ResetStreamOnly };
  for (int round = 0; round < 10; ++round) {
    const Fault fault = static_cast<Fault>(random() % 5);
    SCOPED_TRACE(fmt::format("round {} fault {}", round, static_cast<int>(fault)));
    // Healthy streaming: every tick reaches the engine.
    const int healthy_ticks = 2 + static_cast<int>(random() % 6);
    for (int i = 0; i < healthy_ticks; ++i) {
      tick(15'000);
      ASSERT_TRUE(wait_for([&] { return history("BTCUSDT").size() > 0 &&
                                         MarketModel::describe(Candles{history("BTCUSDT").back()}) == MarketModel::describe(Candles{market.running("BTCUSDT")}); }))
          << MarketModel::describe(history("BTCUSDT"));
    }
    ASSERT_EQ(status(), "connected");
    const std::size_t said = events_named("bot_scanner_status").size();
    switch (fault) {
      case ResetBoth:
        rest_path.set_mode(FaultProxy::Mode::Refuse);
        stream_path.set_mode(FaultProxy::Mode::Refuse);
        stream_path.reset_all();
        rest_path.reset_all();
        break;
      case StallStream: stream_path.set_mode(FaultProxy::Mode::Stall); break;
      case StallBoth:
        stream_path.set_mode(FaultProxy::Mode::Stall);
        rest_path.set_mode(FaultProxy::Mode::Stall);
        break;
      case RefuseBoth:
        stream_path.set_mode(FaultProxy::Mode::Refuse);
        rest_path.set_mode(FaultProxy::Mode::Refuse);
        stream_path.reset_all();
        break;
      case ResetStreamOnly: stream_path.reset_all(); break;
    }
    // The broken path is said: unreachable, within the read limit and a
    // pause; the stream had delivered, so the next try is the first pause.
    json down;
    ASSERT_TRUE(wait_for([&] {
      const auto s = events_named("bot_scanner_status");
      for (std::size_t i = said; i < s.size(); ++i)
        if (s[i]["state"] == "unreachable") {
          down = s[i];
          return true;
        }
      return false;
    })) << status();
    EXPECT_EQ(down["retryInMs"], 100) << down.dump();
    // The exchange goes on while the path is broken: one to two and a half minutes.
    const int lost_ticks = 4 + static_cast<int>(random() % 7);
    for (int i = 0; i < lost_ticks; ++i) tick(15'000);
    if (fault != ResetStreamOnly) {
      // Still broken: never said connected, however long it lasts.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
      EXPECT_NE(status(), "connected") << "said connected while the path is broken";
    }
    rest_path.set_mode(FaultProxy::Mode::Pass);
    stream_path.set_mode(FaultProxy::Mode::Pass);
    // Whole again: connected once the stream delivers (the exchange's time
    // runs on, two seconds a look), then the minutes and the chart are the
    // exchange's.
    ASSERT_TRUE(wait_for([&] {
      if (status() == "connected") return true;
      tick(2'000);
      std::this_thread::sleep_for(15ms);
      return false;
    })) << status();
    EXPECT_TRUE(wait_for([&] { return engine_and_chart_match(); }))
        << "have:\n" << MarketModel::describe(history("BTCUSDT")) << "want:\n" << MarketModel::describe(exchange_minutes("BTCUSDT"))
        << "chart " << last_chart_candle("BTCUSDT").value_or(json()).dump() << " want "
        << exchange_chart_candle("BTCUSDT").dump();
  }
  EXPECT_GE(clock.now_ms() - kOpen, 20 * kMinute);
}

}  // namespace
}  // namespace pellomar::test
