// The kline feeds against loopback fakes of the exchanges' streams and REST.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cpp/market/feeds_fixture.hpp"
#include "market/binance_feeds.hpp"
#include "market/bybit_feed.hpp"

namespace pellomar::test {
namespace {

using market::FeedResult;
using market::RaceOutcome;
using nlohmann::json;
using namespace std::chrono_literals;

// Empty subclass that only groups these tests; all its setup comes from FeedsFixture.
class SpotFeed : public FeedsFixture {};

// One combined stream is opened. For each symbol, lowercased, the target lists the chart
// timeframe's stream followed by the 1m stream.
TEST_F(SpotFeed, StreamsChartKlinesToThePageAndMinuteKlinesToTheEngine) {
  auto feed = start(market::run_spot_ws(inputs({"BTCUSDT", "ETHUSDT"}, "15m")));
  ASSERT_TRUE(streams.wait_connections(1));
  EXPECT_EQ(streams.targets()[0],
            "/stream?streams=btcusdt@kline_15m/btcusdt@kline_1m/ethusdt@kline_15m/ethusdt@kline_1m");

  // A 15m kline goes to the page as bot_kline_update, with time 1700000099999 truncated to whole
  // seconds. It does not go to the engine history, which takes only 1m klines.
  streams.send_text(binance_kline_message("BTCUSDT", "15m", 1700000099999, 1, 2, 0.5, 1.5, 1000));
  ASSERT_TRUE(app.wait_events(1));
  EXPECT_EQ(app.events()[0].name, "bot_kline_update");
  EXPECT_EQ(app.events()[0].payload.dump(),
            R"({"close":1.5,"high":2.0,"low":0.5,"open":1.0,"symbol":"BTCUSDT","time":1700000099,"volume":1000.0})");
  EXPECT_EQ(history_size("BTCUSDT"), 0u);  // a 15m kline is not the engine's

  // Frames to skip, then a one-minute kline: no event, one engine call.
  streams.send_binary("\x01\x02");
  streams.send_text("not json");
  streams.send_text(R"({"result":null,"id":1})");
  streams.send_text(binance_kline_message("", "1m", 1700000040000, 1, 1, 1, 1, 1));
  streams.ping("are-you-there");
  // A 1m kline while the chart shows 15m goes only to the engine. That is why the event count
  // stays at 1 below.
  streams.send_text(binance_kline_message("ETHUSDT", "1m", 1700000040000, 10, 11, 9, 10.5, 77));
  ASSERT_TRUE(wait_history("ETHUSDT"));
  EXPECT_EQ(state->candle_history.lock()->at("ETHUSDT").back().volume, 77.0);
  ASSERT_TRUE(streams.wait_pongs(1));
  EXPECT_EQ(streams.pongs()[0], "are-you-there");
  EXPECT_EQ(count_events("bot_kline_update"), 1u);

  // After the restart the feed must end successfully, the restart flag must be consumed, and no
  // connection may be left open.
  raise_restart();
  // The flag is looked at before the next read: one more message wakes it.
  streams.send_text(binance_kline_message("ETHUSDT", "1m", 1700000040000, 10, 11, 9, 10.5, 78));
  ASSERT_TRUE(finished(feed));
  EXPECT_TRUE(feed.get().ok());
  EXPECT_FALSE(restart_raised());
  EXPECT_TRUE(streams.wait_open(0));
}

// An empty or unreadable number reads as 0; such a kline went to the page as
// a wick to zero. It goes nowhere, and each symbol's first is logged.
TEST_F(SpotFeed, KlinesWithoutPricesReachNeitherThePageNorTheEngine) {
  auto feed = start(market::run_spot_ws(inputs({"ZEROUSDT", "BTCUSDT"}, "1m")));
  ASSERT_TRUE(streams.wait_connections(1));
  testing::internal::CaptureStderr();
  // Swaps the quoted close value, quotes included. For `"c":"1.5"` with at 0, the opening quote is
  // at 4 and end is 8. The replaced span, from 4 with length 5, is `"1.5"`.
  auto with_close = [](std::string text, const char* close) {
    const auto at = text.find(R"("c":")");
    const auto end = text.find('"', at + 5);
    return text.replace(at + 4, end - at - 3, close);
  };
  const std::string kline = binance_kline_message("ZEROUSDT", "1m", 1700000040000, 1, 2, 0.5, 1.5, 10);
  streams.send_text(with_close(kline, R"("")"));
  streams.send_text(with_close(kline, R"("abc")"));
  // All-zero prices are refused as well. Three ZEROUSDT klines are dropped, but the stderr check
  // expects exactly one log line, so only the first for the symbol is logged.
  streams.send_text(binance_kline_message("ZEROUSDT", "1m", 1700000040000, 0, 0, 0, 0, 10));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", 1700000040000, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(app.wait_events(1));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["symbol"], "BTCUSDT");
  EXPECT_EQ(history_size("ZEROUSDT"), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("[BOT] Свеча ZEROUSDT без цены отброшена"), std::string::npos) << err;
  raise_restart();
  streams.send_text("{}");
  ASSERT_TRUE(finished(feed));
}

TEST_F(SpotFeed, NoPageEventsWhileHiddenButTheEngineStillGetsItsKlines) {
  struct Case {
    const char* name;
    bool active;
    bool minimized;
    bool has_window;
    // With chart "1m" the target repeats solusdt@kline_1m, and a single message serves both the
    // page and the engine.
    std::size_t events;  // per pair of messages (chart "1m": each kline is both)
  } cases[] = {
      {"visible", true, false, true, 1},
      {"window inactive", false, false, true, 0},
      {"minimised", true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->window_active = c.active;
    app.main_window->minimized = c.minimized;
    // Cleared so that wait_history waits for this case's kline rather than an earlier one.
    state->candle_history.lock()->clear();
    const std::size_t before = count_events("bot_kline_update");
    const std::size_t connections = streams.targets().size();
    auto feed = start(market::run_spot_ws(inputs({"SOLUSDT"}, "1m")));
    ASSERT_TRUE(streams.wait_connections(connections + 1));
    EXPECT_EQ(streams.targets().back(), "/stream?streams=solusdt@kline_1m/solusdt@kline_1m");
    streams.send_text(binance_kline_message("SOLUSDT", "1m", 1700000040000, 1, 2, 0.5, 1.5, 10));
    ASSERT_TRUE(wait_history("SOLUSDT"));
    // A plain close ends the feed normally, so the event count can be checked after it has
    // stopped.
    streams.close();
    ASSERT_TRUE(finished(feed));
    EXPECT_TRUE(feed.get().ok());
    EXPECT_EQ(count_events("bot_kline_update") - before, c.events);
  }
}

// The exchange closing a stream that ran a healthy while (1000 or 1001) is
// a normal end. Anything else is a failed stream with a reason the screener
// can show: silence (a network gone without a word), another close code (a
// rate or IP ban answers 1008 or 1013), a close soon after the start, a
// dropped or broken connection.
TEST_F(SpotFeed, HowAStreamEndsDecidesWhetherItFailed) {
  struct Case {
    const char* name;
    std::function<void(FakeStreamServer&)> act;
    // healthy_run is the time a stream must have run for a close with 1000 or 1001 to count as
    // normal. 0ms makes any run healthy. 60s makes an immediate close a failure, reported with 0 s
    // and its code.
    std::chrono::milliseconds healthy_run;
    const char* failure;  // none: a normal end
  } cases[] = {
      {"close 1000 after a healthy run", [](FakeStreamServer& s) { s.close(1000); }, 0ms, nullptr},
      {"going away", [](FakeStreamServer& s) { s.close(1001); }, 0ms, nullptr},
      {"close 1000 right after the start", [](FakeStreamServer& s) { s.close(1000); }, 60s,
       "биржа закрыла поток через 0 с после подключения (код 1000)"},
      {"policy close", [](FakeStreamServer& s) { s.close(1008, "banned"); }, 0ms, "биржа закрыла поток (код 1008: banned)"},
      {"try again later", [](FakeStreamServer& s) { s.close(1013); }, 0ms, "биржа закрыла поток (код 1013)"},
      {"dropped connection", [](FakeStreamServer& s) { s.drop(); }, 0ms, "поток прервался: "},
      {"silence", [](FakeStreamServer& s) { s.push({WsAction::Kind::Stall, {}}); }, 0ms, "поток молчит дольше 1 с"},
  };
  // Shortens the wait before the silence case is reported.
  timings.read_timeout = 150ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timings.healthy_run = c.healthy_run;
    const std::size_t connections = streams.targets().size();
    auto feed = start(market::run_spot_ws(inputs({"BTCUSDT"}, "1h")));
    ASSERT_TRUE(streams.wait_connections(connections + 1));
    c.act(streams);
    ASSERT_TRUE(finished(feed));
    FeedResult result = feed.get();
    if (!c.failure) {
      EXPECT_TRUE(result.ok()) << result.shown();
    } else {
      ASSERT_FALSE(result.ok());
      // The failure text is matched as a prefix because the dropped-connection reason continues
      // with the client's own text.
      EXPECT_EQ(result.shown().rfind(c.failure, 0), 0u) << result.shown();
    }
    // Drops any connection left from this case and waits until none is open before the next case
    // starts.
    streams.drop();
    ASSERT_TRUE(streams.wait_open(0));
  }
}

TEST_F(SpotFeed, FiveHundredCoinsShareOneConnection) {
  std::vector<std::string> symbols;
  for (int i = 0; i < 500; ++i) symbols.push_back("C" + std::to_string(i) + "USDT");
  auto feed = start(market::run_spot_ws(inputs(symbols, "5m")));
  ASSERT_TRUE(streams.wait_connections(1));
  const std::string target = streams.targets()[0];
  // 500 symbols with two streams each give 1000 '@' signs in one target: no second connection is
  // opened.
  EXPECT_EQ(std::count(target.begin(), target.end(), '@'), 1000);
  EXPECT_NE(target.find("/c499usdt@kline_5m/c499usdt@kline_1m"), std::string::npos);
  streams.close();
  ASSERT_TRUE(finished(feed));
}

TEST_F(SpotFeed, ConnectionFailureCarriesTheClientsText) {
  app.settings_.binance_spot_ws = "ws://127.0.0.1:1";
  auto feed = start(market::run_spot_ws(inputs({"BTCUSDT"}, "1h")));
  ASSERT_TRUE(finished(feed));
  FeedResult result = feed.get();
  ASSERT_FALSE(result.ok());
  // The failure text must include the address that could not be reached.
  EXPECT_NE(result.error->find("127.0.0.1:1"), std::string::npos) << *result.error;
}

// An empty symbol list returns success without ever connecting.
TEST_F(SpotFeed, EmptyListEndsAtOnceWithoutConnecting) {
  auto feed = start(market::run_spot_ws(inputs({}, "1h")));
  ASSERT_TRUE(finished(feed));
  EXPECT_TRUE(feed.get().ok());
  EXPECT_TRUE(streams.targets().empty());
}

// Symbols are lowercased and each component is percent-encoded. '/', '@', '&' and '=' in the
// timeframe stay inside its own stream name. The futures URL keeps the symbol's case and always
// ends with limit=1.
TEST(StreamAddresses, ComponentsArePercentEncoded) {
  EXPECT_EQ(market::spot_stream_url("wss://h:9443/", {"BTCUSDT"}, "1h"),
            "wss://h:9443/stream?streams=btcusdt@kline_1h/btcusdt@kline_1m");
  // The page's timeframe is unchecked: it cannot add streams or parameters.
  EXPECT_EQ(market::spot_stream_url("wss://h", {"BTCUSDT"}, "1h/evil@kline_1s&x=1"),
            "wss://h/stream?streams=btcusdt@kline_1h%2Fevil%40kline_1s%26x%3D1/btcusdt@kline_1m");
  EXPECT_EQ(market::spot_stream_url("wss://h", {"A/B"}, "1m"), "wss://h/stream?streams=a%2Fb@kline_1m/a%2Fb@kline_1m");
  EXPECT_EQ(market::futures_kline_url("http://h", "BTCUSDT", "15m"),
            "http://h/fapi/v1/klines?symbol=BTCUSDT&interval=15m&limit=1");
  EXPECT_EQ(market::futures_kline_url("http://h", "X&limit=1000", "1h#"),
            "http://h/fapi/v1/klines?symbol=X%26limit%3D1000&interval=1h%23&limit=1");
}

// GONEUSDT gets the exchange's invalid-symbol error. Other symbols get base 100 for 1m and base
// 200 for any other interval, so a check can tell which reply reached the page and which reached
// the engine.
class FuturesPoll : public FeedsFixture {
 protected:
  FuturesPoll() {
    rest.route("/fapi/v1/klines", [](const FakeRequest& r) {
      const std::string symbol = r.param("symbol").value_or("");
      const std::string interval = r.param("interval").value_or("");
      if (symbol == "GONEUSDT") return FakeResponse{400, R"({"code":-1121,"msg":"Invalid symbol."})"};
      const double base = interval == "1m" ? 100 : 200;
      return FakeResponse{200, futures_kline_reply(1700000040999, base, base + 1, base - 1, base + 0.5, base * 10)};
    });
  }
};

TEST_F(FuturesPoll, TwoRequestsPerCoinChartToThePageMinuteToTheEngine) {
  auto feed = start(market::run_futures_rest(inputs({"GONEUSDT", "AAAUSDT"}, "4h")));
  ASSERT_TRUE(app.wait_events(1));
  // The minute reply, the fourth request, has reached the engine: a restart
  // raised earlier would end the cycle before it is sent.
  ASSERT_TRUE(wait_history("AAAUSDT"));
  raise_restart();
  ASSERT_TRUE(finished(feed));
  EXPECT_TRUE(feed.get().ok());
  EXPECT_FALSE(restart_raised());

  auto log = rest.requests();
  // At least four, because further cycles may run before the restart is seen.
  ASSERT_GE(log.size(), 4u);
  // Within a cycle, each coin gets its chart request with limit=1, then its minute request with
  // limit=2. GONEUSDT's error does not stop the cycle from moving on to AAAUSDT.
  const char* order[] = {"symbol=GONEUSDT&interval=4h&limit=1", "symbol=GONEUSDT&interval=1m&limit=2",
                         "symbol=AAAUSDT&interval=4h&limit=1", "symbol=AAAUSDT&interval=1m&limit=2"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].path, "/fapi/v1/klines");
    EXPECT_EQ(log[i].query, order[i]);
  }
  // The chart reply goes to the page only, the minute reply to the engine only.
  auto events = events_named("bot_kline_update");
  ASSERT_FALSE(events.empty());
  // The event carries the base-200 chart values, while the engine's close of 100.5 is from the
  // base-100 minute reply.
  EXPECT_EQ(events[0].dump(),
            R"({"close":200.5,"high":201.0,"low":199.0,"open":200.0,"symbol":"AAAUSDT","time":1700000040,"volume":2000.0})");
  ASSERT_GT(history_size("AAAUSDT"), 0u);
  EXPECT_EQ(state->candle_history.lock()->at("AAAUSDT").back().close, 100.5);
  // A refused reply adds nothing to the history.
  EXPECT_EQ(history_size("GONEUSDT"), 0u);
}

// Polled every 5 s (30 s hidden), the minute that just closed is only ever
// seen part-way through; its final high and low come with the next minute's
// reply when two candles are asked for.
TEST_F(FuturesPoll, TheMinuteRequestAlsoBringsTheClosedMinute) {
  rest.route("/fapi/v1/klines", [](const FakeRequest& r) {
    if (r.param("interval") != "1m") return FakeResponse{200, futures_kline_reply(kOpen, 200, 201, 199, 200.5, 10)};
    // The closed minute has its final high of 105. The running minute's high is only 101.5, so the
    // closed high can come only from the two-candle reply.
    auto closed = json::parse(futures_kline_reply(kOpen - kMinute, 100, 105, 99, 101, 10))[0];
    auto running = json::parse(futures_kline_reply(kOpen, 101, 101.5, 100.5, 101.2, 10))[0];
    return FakeResponse{200, json::array({closed, running}).dump()};
  });
  auto feed = start(market::run_futures_rest(inputs({"AAAUSDT"}, "1h")));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (history_size("AAAUSDT") < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  raise_restart();
  ASSERT_TRUE(finished(feed));
  ASSERT_EQ(history_size("AAAUSDT"), 2u);
  const auto kept = state->candle_history.lock()->at("AAAUSDT");
  EXPECT_EQ(kept[0].time, kOpen - kMinute);
  EXPECT_EQ(kept[0].high, 105);
  EXPECT_EQ(kept[1].time, kOpen);
  EXPECT_EQ(kept[1].close, 101.2);
  auto log = rest.requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].query, "symbol=AAAUSDT&interval=1h&limit=1");
  EXPECT_EQ(log[1].query, "symbol=AAAUSDT&interval=1m&limit=2");
}

// A coin climbing steadily, +0.5 % a minute, polled as the exchange answers
// (the closed minute and the running one each time) every 5 s of fake time
// for 25 minutes. Candles of equal size are no momentum, and a range needs
// 20 distinct minutes; the history holds each minute once, as the exchange
// closed it.
TEST_F(FuturesPoll, TwoKlinesAPollKeepOneEntryPerMinuteAndRaiseNoFalseSignal) {
  // The same manual clock drives the fake exchange's replies and, through in.clock, the engine.
  platform::ManualClock fake(kOpen);  // the exchange's time and the engine's clock
  // The price grows 0.5 % per minute from 100 at kOpen. One minute later it is 100.5, after two
  // minutes 101.0025.
  auto price = [](std::int64_t t) { return 100.0 * std::pow(1.005, static_cast<double>(t - kOpen) / kMinute); };
  auto kline = [&](std::int64_t open_ms, std::int64_t until) {
    // Open and low are the price at the minute's start, and high and close the price at until, so
    // every candle is rising.
    return json::parse(futures_kline_reply(open_ms, price(open_ms), price(until), price(open_ms), price(until), 1000))[0];
  };
  rest.route("/fapi/v1/klines", [&](const FakeRequest& r) {
    const std::int64_t now = fake.now_ms();
    // Rounds now down to the start of its minute.
    const std::int64_t minute = now / kMinute * kMinute;
    if (r.param("interval") != "1m") return FakeResponse{200, json::array({kline(minute, now)}).dump()};
    // Each minute request moves fake time on 5 s, so a fake minute takes 12 cycles and 25 minutes
    // take 300.
    fake.advance(5'000);  // one poll cycle
    json reply = json::array();
    // At kOpen there is no earlier minute to send.
    if (minute > kOpen) reply.push_back(kline(minute - kMinute, minute));
    reply.push_back(kline(minute, now));
    return FakeResponse{200, reply.dump()};
  });
  // A 1 ms pause between cycles lets all 300 cycles run quickly in real time.
  timings.poll_pause_active = 1ms;
  auto in = inputs({"CLIMBUSDT"}, "1h");
  in.clock = &fake;
  auto feed = start(market::run_futures_rest(in));
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (fake.now_ms() < kOpen + 25 * kMinute && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  raise_restart();
  ASSERT_TRUE(finished(feed));
  ASSERT_GE(fake.now_ms(), kOpen + 25 * kMinute);

  auto db = connect();
  auto rows = db.prepare("SELECT time, signal_type, text FROM bot_signals ORDER BY time");
  while (rows.step()) {
    // Converts the signal's time to a minute index counted from kOpen.
    const std::int64_t minute = (rows.column_int64(0) - kOpen) / kMinute;
    EXPECT_EQ(rows.column_text(1), "range") << rows.column_text(2) << " at minute " << minute;
    EXPECT_GE(minute, 20) << rows.column_text(2) << " with fewer than 20 minutes seen";
  }
  const auto kept = state->candle_history.lock()->at("CLIMBUSDT");
  ASSERT_GE(kept.size(), 25u);
  // The last entry is the running minute, so it is skipped. Every other entry must sit on
  // consecutive minutes and close at the next minute's start price. Entry 0, for example, opens at
  // 100 and closes at 100.5.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const std::int64_t open = kOpen + static_cast<std::int64_t>(i) * kMinute;
    ASSERT_EQ(kept[i].time, open) << i;
    EXPECT_DOUBLE_EQ(kept[i].open, price(open)) << i;
    EXPECT_DOUBLE_EQ(kept[i].close, price(open + kMinute)) << "minute " << i << " as the exchange closed it";
  }
}

TEST_F(FuturesPoll, WindowInactiveAtTheCycleStartSendsNothingToThePage) {
  // The page gets nothing while the window is inactive, but the engine history is still filled.
  state->window_active = false;
  auto feed = start(market::run_futures_rest(inputs({"AAAUSDT"}, "1m")));
  ASSERT_TRUE(wait_history("AAAUSDT"));
  raise_restart();
  ASSERT_TRUE(finished(feed));
  EXPECT_EQ(count_events("bot_kline_update"), 0u);
  // With chart "1m" both requests ask for the same interval and still split
  // their roles (the engine's also asks for the closed minute).
  auto log = rest.requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].query, "symbol=AAAUSDT&interval=1m&limit=1");
  EXPECT_EQ(log[1].query, "symbol=AAAUSDT&interval=1m&limit=2");
}

TEST_F(FuturesPoll, ARestartRequestEndsThePollBeforeItsNextRequest) {
  // Raised while the first request of a long cycle is answered: no other
  // coin of that cycle is asked for.
  rest.route("/fapi/v1/klines", [this](const FakeRequest&) {
    raise_restart();
    return FakeResponse{200, futures_kline_reply(1700000040000, 1, 2, 0.5, 1.5, 10)};
  });
  auto feed = start(market::run_futures_rest(inputs({"AAAUSDT", "BBBUSDT", "CCCUSDT", "DDDUSDT"}, "1h")));
  ASSERT_TRUE(finished(feed));
  EXPECT_TRUE(feed.get().ok());
  EXPECT_EQ(rest.requests().size(), 1u);
  EXPECT_FALSE(restart_raised());
}

TEST_F(FuturesPoll, StalledRequestsAreCutOffByTheRequestTimeout) {
  timings.request_timeout = 100ms;
  // Both requests of the first cycle stall. The 100 ms request timeout lets the poll go on to the
  // next cycle, whose answers produce the page event.
  for (int i = 0; i < 2; ++i) rest.script("/fapi/v1/klines", {Fault::Stall, {}});
  auto feed = start(market::run_futures_rest(inputs({"AAAUSDT"}, "1h")));
  ASSERT_TRUE(app.wait_events(1, 5s));  // the next cycle's answers arrive
  raise_restart();
  ASSERT_TRUE(finished(feed));
}

// Reuses FuturesPoll's REST route for the futures side of the race.
class BinanceRace : public FuturesPoll {};

TEST_F(BinanceRace, RestartEndsTheRaceAndDropsTheOtherFeed) {
  // With 60 s, the spot feed can end here only by being dropped.
  timings.read_timeout = 60s;  // the spot feed must be dropped, not time out
  auto race = start(market::run_binance_race(inputs({"BTCUSDT"}, "1h"), inputs({"AAAUSDT"}, "1h")));
  ASSERT_TRUE(streams.wait_connections(1));
  ASSERT_TRUE(wait_history("AAAUSDT"));
  raise_restart();
  ASSERT_TRUE(finished(race));
  RaceOutcome outcome = race.get();
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_FALSE(restart_raised());
  // No stream connection is left open after the race ends.
  EXPECT_TRUE(streams.wait_open(0));
}

TEST_F(BinanceRace, SpotEndingFirstStopsThePoll) {
  auto race = start(market::run_binance_race(inputs({"BTCUSDT"}, "1h"), inputs({"AAAUSDT"}, "1h")));
  ASSERT_TRUE(streams.wait_connections(1));
  streams.close();
  ASSERT_TRUE(finished(race));
  EXPECT_EQ(race.get().winner, RaceOutcome::Feed::Spot);
  // A request already written when the race ended may still reach the fake
  // late on a loaded machine; with a 20 ms pause a running poll would add
  // several more in the window after that.
  std::this_thread::sleep_for(100ms);
  const std::size_t polled = rest.requests().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rest.requests().size(), polled);
}

TEST_F(BinanceRace, AnEmptyListLetsTheOtherFeedRunAlone) {
  auto spot_only = start(market::run_binance_race(inputs({"BTCUSDT"}, "1h"), inputs({}, "1h")));
  ASSERT_TRUE(streams.wait_connections(1));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", 1700000040000, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  // A side with an empty list does not end the race: the other side keeps running until it ends
  // itself.
  EXPECT_FALSE(finished(spot_only, 50ms));
  streams.close();
  ASSERT_TRUE(finished(spot_only));
  EXPECT_EQ(spot_only.get().winner, RaceOutcome::Feed::Spot);

  auto futures_only = start(market::run_binance_race(inputs({}, "1h"), inputs({"AAAUSDT"}, "1h")));
  ASSERT_TRUE(wait_history("AAAUSDT"));
  EXPECT_FALSE(finished(futures_only, 50ms));
  raise_restart();
  ASSERT_TRUE(finished(futures_only));
  EXPECT_EQ(futures_only.get().winner, RaceOutcome::Feed::Futures);
}

TEST(BybitSubscription, FramesAreByteExact) {
  // Chart topics for all coins come first, then the 1m topics. Keys appear sorted, with "args"
  // before "op".
  EXPECT_EQ(market::bybit_subscribe_frames({"BTCUSDT", "ETHUSDT"}, "1h"),
            (std::vector<std::string>{
                R"({"args":["kline.60.BTCUSDT","kline.60.ETHUSDT","kline.1.BTCUSDT","kline.1.ETHUSDT"],"op":"subscribe"})"}));
  // With chart "1m" the chart and minute topics are the same, and each coin has only one topic.
  EXPECT_EQ(market::bybit_subscribe_frames({"BTCUSDT"}, "1m"),
            (std::vector<std::string>{R"({"args":["kline.1.BTCUSDT"],"op":"subscribe"})"}));
}

TEST(BybitSubscription, IntervalCodes) {
  // Unrecognised timeframes such as "3m", the empty string and "1H" all map to "60".
  const std::pair<const char*, const char*> cases[] = {
      {"1m", "1"},   {"5m", "5"},   {"15m", "15"}, {"30m", "30"}, {"1h", "60"}, {"2h", "120"},
      {"4h", "240"}, {"1d", "D"},   {"1w", "W"},   {"3m", "60"},  {"", "60"},   {"1H", "60"},
  };
  for (const auto& [tf, code] : cases) EXPECT_EQ(market::bybit_interval(tf), code) << tf;
}

TEST(BybitSubscription, ChunksOfTenCoins) {
  std::vector<std::string> symbols;
  for (int i = 0; i < 25; ++i) symbols.push_back("C" + std::to_string(i) + "USDT");
  auto count_topics = [](const std::vector<std::string>& frames) {
    std::vector<std::size_t> out;
    for (const auto& f : frames) out.push_back(json::parse(f)["args"].size());
    return out;
  };
  auto frames = market::bybit_subscribe_frames(symbols, "15m");
  // Coins are chunked ten per frame. With two topics per coin, 25 coins give 20, 20 and 10
  // arguments. The third frame lists its 5 chart topics before its 5 minute topics, so index 5 is
  // kline.1.C20USDT.
  EXPECT_EQ(count_topics(frames), (std::vector<std::size_t>{20, 20, 10}));
  auto third = json::parse(frames[2])["args"];
  EXPECT_EQ(third[0], "kline.15.C20USDT");
  EXPECT_EQ(third[5], "kline.1.C20USDT");
  EXPECT_EQ(count_topics(market::bybit_subscribe_frames(symbols, "1m")), (std::vector<std::size_t>{10, 10, 5}));
}

class BybitFeed : public FeedsFixture {};

TEST_F(BybitFeed, SubscribesInChunksAndSortsKlinesByTopicCode) {
  std::vector<std::string> symbols;
  for (int i = 0; i < 25; ++i) symbols.push_back("C" + std::to_string(i) + "USDT");
  auto feed = start(market::run_bybit_ws(inputs(symbols, "2h")));
  // Three subscribe frames are expected, one for each chunk of ten coins.
  ASSERT_TRUE(streams.wait_received(3));
  EXPECT_EQ(streams.targets()[0], "/v5/public/linear");
  EXPECT_EQ(streams.received(), market::bybit_subscribe_frames(symbols, "2h"));
  EXPECT_NE(streams.received()[0].find("kline.120.C0USDT"), std::string::npos);

  streams.send_text(R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c"})");
  // Sorting is by the topic's interval code against "120" for 2h and "1" for the engine. Code 60
  // matches neither, code 120 goes only to the page, and code 1 goes only to the engine.
  streams.send_text(bybit_kline_message("60", "C1USDT", 1700000000000, 1, 2, 0.5, 1.5, 10));  // neither timeframe
  streams.send_text(bybit_kline_message("120", "C3USDT", 1700000000000, 1, 2, 0.5, 1.5, 10, true));
  streams.send_text(bybit_kline_message("1", "C4USDT", 1700000040000, 5, 6, 4, 5.5, 99));
  ASSERT_TRUE(wait_history("C4USDT"));
  EXPECT_EQ(history_size("C1USDT") + history_size("C3USDT"), 0u);
  auto events = events_named("bot_kline_update");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["symbol"], "C3USDT");

  raise_restart();
  streams.send_text("{}");
  ASSERT_TRUE(finished(feed));
  EXPECT_TRUE(feed.get().ok());
  EXPECT_FALSE(restart_raised());
}

TEST_F(BybitFeed, ConnectionFailureIsAnError) {
  app.settings_.bybit_ws = "ws://127.0.0.1:1";
  auto feed = start(market::run_bybit_ws(inputs({"BTCUSDT"}, "1h")));
  ASSERT_TRUE(finished(feed));
  // A connection failure is reported as an error rather than a normal end.
  EXPECT_FALSE(feed.get().ok());
}

}  // namespace
}  // namespace pellomar::test
