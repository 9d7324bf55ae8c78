// The level proximity tracker: the watched line, the threshold, the state
// table, and whole cycles from saved drawings to alerts.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cpp/market/market_fixture.hpp"
#include "market/proximity_tracker.hpp"
#include "market/signal_engine.hpp"

namespace pellomar::market {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000;

TEST(ProximityLine, PriceNow) {
  struct Case {
    const char* name;
    const char* drawing;
    double want;
  } cases[] = {
      {"level", R"({"start":{"time":1,"price":100.5},"end":null})", 100.5},
      {"sloped, extended to now", R"({"start":{"time":1699999000,"price":100},"end":{"time":1699999500,"price":110}})", 120},
      {"sloped, integer prices", R"({"start":{"time":1699999000,"price":100},"end":{"time":1700001000,"price":102}})", 101},
      // Drawn right to left: the same line, so it slopes the same way.
      {"end before start", R"({"start":{"time":1699999500,"price":105},"end":{"time":1699999000,"price":100}})", 110},
      {"end at the start's time", R"({"start":{"time":1699999000,"price":100},"end":{"time":1699999000,"price":500}})", 100},
      {"end time fractional", R"({"start":{"time":1699999000,"price":100},"end":{"time":1699999500.5,"price":500}})", 100},
      {"end price text", R"({"start":{"time":1699999000,"price":100},"end":{"time":1699999500,"price":"500"}})", 100},
      {"start time fractional counts as 0", R"({"start":{"time":0.5,"price":100},"end":{"time":1700000000,"price":200}})", 200},
      {"start price missing", R"({"start":{"time":1},"end":null})", 0},
      {"start price text", R"({"start":{"time":1,"price":"100"}})", 0},
      {"no start", R"({"end":{"time":5,"price":5}})", 5 * kNow / 5.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(line_price_now(json::parse(c.drawing), kNow), c.want) << c.name;
}

// Every line the user marked is watched, not only the first: each keeps its
// own state, known by its id (or, without one, by where it lies).
TEST(ProximityLine, EveryQualifyingDrawingIsWatched) {
  auto watched = [](const char* text) {
    std::vector<std::pair<std::string, double>> out;
    for (auto& l : watched_lines(json::parse(text), kNow)) out.emplace_back(l.key, l.price);
    return out;
  };
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(watched(R"([
    {"tool":"level","isBot":true,"notify":true,"start":{"time":1,"price":1}},
    {"tool":"level","notify":"true","start":{"time":1,"price":2}},
    {"tool":"level","notify":false,"start":{"time":1,"price":3}},
    {"tool":"level","notify":true,"start":{"time":1}},
    {"id":1700000000123.25,"tool":"ray","isBot":"yes","notify":true,"start":{"time":1,"price":5}},
    {"id":"b","tool":"level","notify":true,"start":{"time":1,"price":6}},
    {"tool":"level","notify":true,"start":{"time":2,"price":7},"end":null}])"),
            (Lines{{"id:1700000000123.25", 5.0}, {"id:\"b\"", 6.0}, {R"(at:{"price":7,"time":2}null)", 7.0}}));
  EXPECT_EQ(watched(R"([{"notify":true,"start":{"time":1,"price":-4}}])"), Lines{});
  EXPECT_EQ(watched(R"([{"isBot":true,"notify":true,"start":{"time":1,"price":4}}])"), Lines{});
  EXPECT_EQ(watched(R"({"notify":true,"start":{"time":1,"price":4}})"), Lines{});
  EXPECT_EQ(watched("[]"), Lines{});
}

// The page paints a ray from its start through its end and on, one way only;
// a trend line is the same line whichever way it was drawn.
TEST(ProximityLine, ARayHasAPriceOnlyWhereItIsPainted) {
  struct Case {
    const char* name;
    const char* drawing;
    double want;
  } cases[] = {
      {"ray to the right", R"({"tool":"ray","start":{"time":1699999000,"price":100},"end":{"time":1699999500,"price":110}})", 120},
      {"ray to the left", R"({"tool":"ray","start":{"time":1699999500,"price":105},"end":{"time":1699999000,"price":100}})", 0},
      {"ray to the left, started after now", R"({"tool":"ray","start":{"time":1700000500,"price":105},"end":{"time":1700000000,"price":100}})", 100},
      {"ray starting after now", R"({"tool":"ray","start":{"time":1700000500,"price":105},"end":{"time":1700001000,"price":110}})", 0},
      {"trend line to the left", R"({"tool":"trendline","start":{"time":1699999500,"price":105},"end":{"time":1699999000,"price":100}})", 110},
      {"horizontal ray from the past", R"({"tool":"hray","start":{"time":1699999500,"price":105},"end":null})", 105},
      {"horizontal ray from the future", R"({"tool":"hray","start":{"time":1700000500,"price":105},"end":null})", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(line_price_now(json::parse(c.drawing), kNow), c.want) << c.name;
}

// The open time of the minute that runs at kNow, and one minute.
constexpr std::int64_t kNowMinute = kNow / 60 * 60'000;
using test::kMinute;

// `n` minutes of the same candle, the last one the running minute.
std::vector<SimpleCandle> flat(std::size_t n, double close, double range, std::int64_t last_open = kNowMinute) {
  std::vector<SimpleCandle> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({last_open - static_cast<std::int64_t>(n - 1 - i) * kMinute, close, close + range / 2,
                   close - range / 2, close, 1});
  return out;
}

TEST(ProximityThreshold, FourteenCandleAverageTrueRange) {
  EXPECT_EQ(proximity_threshold(flat(14, 100, 5)), 1.0);
  EXPECT_DOUBLE_EQ(proximity_threshold(flat(15, 100, 0.5)), 0.5);
  // A gap from the previous close counts: |high - c| beats high - low.
  auto c = flat(15, 100, 0.2);
  c[13].close = 98;
  c[14] = {0, 100, 100.1, 99.9, 100, 1};
  const double gap_tr = 100.1 - 98;
  const double expected = (12 * 0.2 + std::max(0.2, std::abs(99.9 - 100.0)) + gap_tr) / 14 / 100 * 100;
  EXPECT_NEAR(proximity_threshold(c), expected, 1e-12);
  // The 16th candle from the end is not looked at.
  auto longer = flat(16, 100, 0.5);
  longer[0] = {0, 100, 1000, 1, 100, 1};
  EXPECT_DOUBLE_EQ(proximity_threshold(longer), 0.5);
}

TEST(ProximityHit, CandleRangeOrBetweenTheLastTwoCloses) {
  std::vector<SimpleCandle> c{{0, 100, 101, 99, 100, 1}, {60'000, 100, 106, 104, 105, 1}};
  EXPECT_TRUE(line_hit(c, 104));
  EXPECT_TRUE(line_hit(c, 106));
  EXPECT_TRUE(line_hit(c, 102));  // jumped over between the closes
  EXPECT_TRUE(line_hit(c, 100));
  EXPECT_FALSE(line_hit(c, 99.99));
  EXPECT_FALSE(line_hit(c, 106.01));
  std::vector<SimpleCandle> one{{0, 100, 101, 99, 100, 1}};
  EXPECT_TRUE(line_hit(one, 101));
  EXPECT_FALSE(line_hit(one, 101.5));
}

TEST(ProximityState, Table) {
  struct Case {
    const char* state;
    bool hit;
    double dist;
    const char* next;
    std::optional<AlertKind> alert;
  } cases[] = {
      {"touched", true, 0, "touched", std::nullopt},
      {"none", true, 0, "touched", AlertKind::Breakout},
      {"approaching", true, 5, "touched", AlertKind::Breakout},
      {"approaching", false, 1.0, "approaching", std::nullopt},
      {"none", false, 1.0, "approaching", AlertKind::Approach},  // exactly the threshold
      {"touched", false, 0.5, "approaching", AlertKind::Approach},
      {"approaching", false, 3.0, "approaching", std::nullopt},  // exactly three thresholds
      {"touched", false, 2.0, "touched", std::nullopt},
      {"none", false, 1.01, "none", std::nullopt},
      {"approaching", false, 3.0001, "none", std::nullopt},
      {"touched", false, 10, "none", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = decide_proximity(c.state, c.hit, c.dist, 1.0);
    EXPECT_EQ(d.state, c.next) << c.state << " " << c.hit << " " << c.dist;
    EXPECT_EQ(d.alert, c.alert) << c.state << " " << c.hit << " " << c.dist;
  }
}

// The chart writes a price with toFixed, which takes the larger text of an
// exact tie; an alert pointing at that chart must read the same.
TEST(ProximityAlertText, ExactTiesRoundAsOnTheChart) {
  const char* dir = std::getenv("PELLOMAR_SOURCE_DIR");
  ASSERT_NE(dir, nullptr);
  std::ifstream in(std::filesystem::path(dir) / "tests/fixtures/price_ties.json");
  ASSERT_TRUE(in);
  const json table = json::parse(in);
  ASSERT_GE(table["cases"].size(), 10u);
  for (const auto& c : table["cases"]) {
    const double price = c[0].get<double>();
    EXPECT_EQ(alert_message(AlertKind::Breakout, price), "🚀 Пробой уровня " + c[1].get<std::string>()) << c.dump();
  }
}

TEST(ProximityAlertText, TheChartsDecimalsAndEverySignificantDigitOfATinyPrice) {
  EXPECT_EQ(alert_message(AlertKind::Breakout, 65000.123456), "🚀 Пробой уровня 65000.12");
  EXPECT_EQ(alert_message(AlertKind::Approach, 100.4), "⚠️ Приближение к уровню 100.4000");
  EXPECT_EQ(alert_message(AlertKind::Approach, 0.5), "⚠️ Приближение к уровню 0.50000");
  EXPECT_EQ(alert_message(AlertKind::Approach, 1.234e-7), "⚠️ Приближение к уровню 0.0000001234");
  EXPECT_EQ(alert_message(AlertKind::Breakout, 0.00005), "🚀 Пробой уровня 0.00005000");
  EXPECT_EQ(alert_message(AlertKind::Breakout, 2.5e-12), "🚀 Пробой уровня 0.000000000002500");
}

class ProximityCycle : public test::MarketFixture {
 protected:
  void save_drawings(const std::string& symbol, const std::string& text) {
    connect().prepare("INSERT OR REPLACE INTO symbol_drawings (symbol, json) VALUES (?1, ?2)").bind(1, symbol).bind(2, text).run();
  }
  void set_candles(const std::string& symbol, std::vector<SimpleCandle> c) {
    (*state->candle_history.lock())[symbol] = std::move(c);
  }
  // The state of the symbol's line with `line_key` (drawings here without
  // an id are known by where they lie; "id:1" for "id":1).
  std::string state_of(const std::string& symbol, const std::string& line_key = "id:1") {
    auto s = state->proximity_state.lock();
    auto it = s->find(proximity_key(symbol, line_key));
    return it == s->end() ? "(absent)" : it->second;
  }
  void set_state(const std::string& symbol, const char* value) {
    (*state->proximity_state.lock())[proximity_key(symbol, "id:1")] = value;
  }
  std::vector<json> alerts() const { return events_named("proximity_alert"); }
  void scan() { scan_proximity(app, db_path, clock, seen); }

  platform::ManualClock clock{kNow * 1000 + 999};  // whole seconds: kNow
  ProximityMemory seen;
};

TEST_F(ProximityCycle, FromSavedDrawingsToApproachBreakoutAndReset) {
  // A sloped line at 100 now (rising 1 per 100 s), a bot line that is ignored.
  save_drawings("BTCUSDT", R"([{"tool":"level","isBot":true,"notify":true,"start":{"time":1,"price":99.5}},
    {"id":1,"tool":"trendline","notify":true,"start":{"time":1699990000,"price":0},"end":{"time":1700000000,"price":100},"color":"#fff"}])");
  save_drawings("ETHUSDT", "not json");
  save_drawings("NOCANDLES", R"([{"notify":true,"start":{"time":1,"price":5}}])");
  set_candles("ETHUSDT", flat(3, 100, 1));

  set_candles("BTCUSDT", flat(3, 100.8, 0.2));  // 0.79 % away, threshold 1.0 %
  testing::internal::CaptureStdout();
  scan();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0].dump(),
            json({{"symbol", "BTCUSDT"}, {"price", 100.0}, {"currentPrice", 100.8},
                  {"message", "⚠️ Приближение к уровню 100.0000"}})
                .dump());
  EXPECT_EQ(out, "[ЛОГ BACKEND] >>> BTCUSDT - ⚠️ Приближение к уровню 100.0000\n");
  EXPECT_EQ(state_of("BTCUSDT"), "approaching");
  EXPECT_EQ(state_of("ETHUSDT"), "(absent)");
  EXPECT_EQ(state_of("NOCANDLES"), "(absent)");

  scan();  // still near: nothing new
  EXPECT_EQ(alerts().size(), 1u);

  // Forty seconds later the line is at 100.4 and the last candle crosses it.
  clock.advance(40'000);
  auto crossing = flat(2, 100.8, 0.2);
  crossing.push_back({kNowMinute + kMinute, 100.8, 100.9, 100.2, 100.3, 1});
  set_candles("BTCUSDT", crossing);
  scan();
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_EQ(alerts()[1]["message"], "🚀 Пробой уровня 100.4000");
  EXPECT_DOUBLE_EQ(alerts()[1]["price"].get<double>(), 100.4);
  EXPECT_EQ(state_of("BTCUSDT"), "touched");
  scan();
  EXPECT_EQ(alerts().size(), 2u);

  set_candles("BTCUSDT", flat(3, 110, 0.2));  // far away: silent reset
  scan();
  EXPECT_EQ(state_of("BTCUSDT"), "none");
  EXPECT_EQ(alerts().size(), 2u);
}

TEST_F(ProximityCycle, SkippedSymbolsKeepTheirState) {
  save_drawings("BTCUSDT", R"([{"id":1,"notify":true,"start":{"time":1,"price":100}}])");
  set_state("BTCUSDT", "touched");
  set_candles("BTCUSDT", flat(3, 0, 0));  // no positive close
  scan();
  save_drawings("BTCUSDT", R"([{"id":1,"notify":false,"start":{"time":1,"price":100}}])");
  set_candles("BTCUSDT", flat(3, 100, 1));
  scan();
  EXPECT_EQ(state_of("BTCUSDT"), "touched");
  EXPECT_TRUE(alerts().empty());
}

TEST_F(ProximityCycle, AMissingTableCostsOneCycle) {
  connect().exec("DROP TABLE symbol_drawings");
  set_candles("BTCUSDT", flat(3, 100, 1));
  scan();
  EXPECT_TRUE(alerts().empty());
}

// After an outage, a removal from the selection or a switch of exchange the
// last candles kept can be hours old; a line judged against them alerts on a
// market that is long gone.
TEST_F(ProximityCycle, CandlesOlderThanAFewMinutesAreNotJudged) {
  // A trend line rising 1 per 100 s: at 100 now, at 91.8 three hours ago.
  save_drawings("BTCUSDT", R"([{"id":1,"notify":true,"start":{"time":1699990000,"price":0},"end":{"time":1700000000,"price":100}}])");
  save_drawings("ETHUSDT", R"([{"id":1,"notify":true,"start":{"time":1,"price":100}}])");
  set_candles("BTCUSDT", flat(20, 100, 0.2, kNowMinute - 180 * kMinute));  // three hours old, on the line now
  set_candles("ETHUSDT", flat(3, 100.5, 0.2, kNowMinute - 4 * kMinute));   // four minutes without a kline
  scan();
  EXPECT_TRUE(alerts().empty()) << alerts()[0].dump();
  EXPECT_EQ(state_of("BTCUSDT"), "(absent)");
  EXPECT_EQ(state_of("ETHUSDT"), "(absent)");
  // A kline of the running minute brings the symbol back.
  auto fresh = flat(3, 100.5, 0.2, kNowMinute - 4 * kMinute);
  fresh.push_back({kNowMinute, 100.5, 100.6, 100.4, 100.5, 1});
  set_candles("ETHUSDT", fresh);
  scan();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["symbol"], "ETHUSDT");
  EXPECT_EQ(alerts()[0]["message"], "⚠️ Приближение к уровню 100.0000");
}

// Scans come every 5 s (30 s with the window hidden): a wick that reaches
// the line and comes back within one minute is no longer the last candle
// when the next scan looks.
TEST_F(ProximityCycle, AnyCandleSinceThePreviousScanThatReachesTheLineIsABreakout) {
  save_drawings("BTCUSDT", R"([{"id":1,"notify":true,"start":{"time":1,"price":103}}])");
  clock.set((kNowMinute - 10'000));  // ten seconds before the minute ends
  set_candles("BTCUSDT", flat(3, 100, 1, kNowMinute - kMinute));
  scan();
  EXPECT_TRUE(alerts().empty());  // 3 % away: neither near nor touched
  // The minute ended with a wick to 103.2, and the next one runs near 100.3.
  auto later = flat(3, 100, 1, kNowMinute - kMinute);
  later.back().high = 103.2;
  later.back().close = 100.2;
  later.push_back({kNowMinute, 100.2, 100.4, 100.0, 100.3, 1});
  set_candles("BTCUSDT", later);
  clock.set(kNowMinute + 20'000);
  scan();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["message"], "🚀 Пробой уровня 103.0000");
  EXPECT_EQ(alerts()[0]["currentPrice"], 100.3);
  EXPECT_EQ(state_of("BTCUSDT"), "touched");

  // The scan after that looks from the running minute on: the wick is
  // behind it and raises nothing again.
  set_state("BTCUSDT", "none");
  clock.advance(5'000);
  scan();
  EXPECT_EQ(alerts().size(), 1u);
  EXPECT_EQ(state_of("BTCUSDT"), "none");
}

// A jump over the line between two scans is a breakout even when no candle
// range holds it: the close the previous scan saw and the close now.
TEST_F(ProximityCycle, AJumpOverTheLineBetweenScansIsABreakout) {
  save_drawings("BTCUSDT", R"([{"id":1,"notify":true,"start":{"time":1,"price":103}}])");
  clock.set(kNowMinute + 1'000);
  set_candles("BTCUSDT", flat(3, 100, 0.2));
  scan();
  EXPECT_TRUE(alerts().empty());
  // The running minute jumps to 106 (a feed that lost the updates between):
  // the close the previous scan saw and the close now lie either side.
  auto jumped = flat(3, 100, 0.2);
  jumped.back() = {kNowMinute, 100, 106.1, 105.9, 106, 1};
  set_candles("BTCUSDT", jumped);
  clock.advance(5'000);
  scan();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["message"], "🚀 Пробой уровня 103.0000");
}

// The usual set-up: a resistance above and a support below, both marked
// with the bell. The price falls through the support: that line alerts,
// named in the message, while the other keeps its own state.
TEST_F(ProximityCycle, EverySignalLineAlertsOnItsOwn) {
  save_drawings("BTCUSDT", R"([{"id":1,"tool":"level","notify":true,"start":{"time":1,"price":200}},
    {"id":2,"tool":"level","notify":true,"start":{"time":1,"price":105}}])");
  set_candles("BTCUSDT", flat(3, 110, 0.2));  // 4.5 % above the support, far below the resistance
  scan();
  EXPECT_TRUE(alerts().empty());
  auto fallen = flat(3, 110, 0.2);
  fallen.back() = {kNowMinute, 110, 110, 103.9, 104, 1};
  set_candles("BTCUSDT", fallen);
  clock.advance(5'000);
  scan();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["message"], "🚀 Пробой уровня 105.0000");
  EXPECT_EQ(alerts()[0]["price"], 105.0);
  EXPECT_EQ(state_of("BTCUSDT", "id:2"), "touched");
  EXPECT_EQ(state_of("BTCUSDT", "id:1"), "none");
  // Back up to just under the resistance: the resistance is approached; the
  // support, crossed again on the way, stays touched without a word.
  set_candles("BTCUSDT", flat(3, 199, 0.2));
  clock.advance(5'000);
  scan();
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_EQ(alerts()[1]["message"], "⚠️ Приближение к уровню 200.0000");
  EXPECT_EQ(state_of("BTCUSDT", "id:1"), "approaching");
  EXPECT_EQ(state_of("BTCUSDT", "id:2"), "touched");
}

// A ray drawn right to left is painted into the past: where its unpainted
// extension meets the price now there is no line on the chart to alert on.
TEST_F(ProximityCycle, ARayAlertsOnlyAlongWhatIsPainted) {
  // Both rays pass 110 now if extended; only the second is painted there.
  save_drawings("BTCUSDT", R"([{"id":1,"tool":"ray","notify":true,"start":{"time":1699999500,"price":105},"end":{"time":1699999000,"price":100}}])");
  save_drawings("ETHUSDT", R"([{"id":1,"tool":"ray","notify":true,"start":{"time":1699999000,"price":100},"end":{"time":1699999500,"price":105}}])");
  set_candles("BTCUSDT", flat(3, 110, 0.4));
  set_candles("ETHUSDT", flat(3, 110, 0.4));
  scan();
  ASSERT_EQ(alerts().size(), 1u) << alerts()[0].dump();
  EXPECT_EQ(alerts()[0]["symbol"], "ETHUSDT");
  EXPECT_EQ(alerts()[0]["message"], "🚀 Пробой уровня 110.0000");
  EXPECT_EQ(state_of("BTCUSDT"), "(absent)");
}

// The PC's clock four minutes fast: the candles, stamped by the exchange,
// are still the market of now and the line still alerts; a sloped line is
// read at the exchange's time, not four minutes further on.
TEST_F(ProximityCycle, FreshnessAndLineTimeFollowTheExchangeNotThePc) {
  const std::int64_t exchange_now = kNowMinute + 10'000;
  clock.set(exchange_now + 4 * kMinute);
  // Rising 1 per 100 s: 100 at the exchange's kNowMinute + 10 s, 102.4 four minutes on.
  const std::int64_t at = (exchange_now / 1000);
  save_drawings("BTCUSDT", R"([{"id":1,"tool":"trendline","notify":true,"start":{"time":)" + std::to_string(at - 10'000) +
                               R"(,"price":0},"end":{"time":)" + std::to_string(at) + R"(,"price":100}}])");
  const SignalParams params{0.3, 0.3, 5, 0.8};
  for (std::int64_t m = 2; m >= 0; --m)
    process_kline_update("BTCUSDT", {kNowMinute - m * kMinute, 100.5, 100.6, 100.4, 100.5, 1}, false, params, app, db_path, clock);
  scan();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]["message"], "⚠️ Приближение к уровню 99.9000");
}

TEST_F(ProximityCycle, TheTaskWaitsFirstThenScansRepeatedly) {
  save_drawings("BTCUSDT", R"([{"id":1,"notify":true,"start":{"time":1,"price":100}}])");
  set_candles("BTCUSDT", flat(3, 100, 1));
  TrackerTimings timings{10ms, 10ms};
  boost::asio::co_spawn(app.runtime().executor(), run_proximity_tracker(app, db_path, timings, clock),
                        boost::asio::detached);
  ASSERT_TRUE(app.wait_events(1));
  EXPECT_EQ(alerts()[0]["message"], "🚀 Пробой уровня 100.0000");
  // The next cycles find the same line touched and stay silent; a new
  // approach after a reset raises again.
  set_candles("BTCUSDT", flat(3, 150, 1));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (state_of("BTCUSDT") != "none" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  set_candles("BTCUSDT", flat(3, 100.5, 0.1));
  ASSERT_TRUE(app.wait_events(2));
  EXPECT_EQ(alerts()[1]["message"], "⚠️ Приближение к уровню 100.0000");
  app.runtime().stop();
}

}  // namespace
}  // namespace pellomar::market
