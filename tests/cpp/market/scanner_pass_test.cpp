// Scanner passes and the scanner loop against loopback fakes of the exchanges.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cpp/market/feeds_fixture.hpp"
#include "market/bybit_feed.hpp"
#include "fakes/fault_proxy.hpp"
#include "fakes/raw_ws_peer.hpp"
#include "market/binance_feeds.hpp"
#include "market/feed_health.hpp"
#include "market/scanner.hpp"

namespace pellomar::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ScannerPass : public FeedsFixture {
 protected:
  ScannerPass() {
    scanner.feeds = timings;
    scanner.pass_pause = 20ms;
    scanner.inactive_wait = 20ms;
    scanner.ticker_timeout = 2s;
    rest.route("/fapi/v1/ticker/24hr", [](const FakeRequest&) {
      return FakeResponse{200, R"([{"symbol":"AAAUSDT","quoteVolume":"30000000"},
        {"symbol":"BTCUSDT","quoteVolume":"90000000"},{"symbol":"LOWUSDT","quoteVolume":"19999999"},
        {"symbol":"ETHUSDT","quoteVolume":"50000000"},{"symbol":"BTCUSDT_250627","quoteVolume":"90000000"}])"};
    });
    rest.route("/api/v3/ticker/24hr", [](const FakeRequest&) {
      return FakeResponse{200, R"([{"symbol":"ETHUSDT","quoteVolume":"1"},{"symbol":"BTCUSDT","quoteVolume":"1"},
        {"symbol":"ETHBTC","quoteVolume":"1"}])"};
    });
    rest.route("/fapi/v1/klines", [](const FakeRequest&) {
      return FakeResponse{200, futures_kline_reply(1700000040000, 1, 2, 0.5, 1.5, 10)};
    });
    rest.route("/v5/market/tickers", [](const FakeRequest&) {
      return FakeResponse{200, R"({"retCode":0,"result":{"category":"linear","list":[
        {"symbol":"SOLUSDT","turnover24h":"25000000"},{"symbol":"BTCUSDT","turnover24h":"90000000"},
        {"symbol":"LOWUSDT","turnover24h":"100"}]}})"};
    });
    connect().exec("UPDATE bot_params SET min_volume_usd = 20000000 WHERE id = 1");
  }

  auto pass() { return start(market::run_hybrid_scanner(app, db_path, scanner)); }
  std::vector<std::string> top_coins() { return *state->top_coins.lock(); }
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : rest.requests()) n += r.path == path;
    return n;
  }

  std::vector<json> statuses() { return events_named("bot_scanner_status"); }
  // Waits until a status event from the `from`th on matches `want`; its index, or -1.
  int wait_status(const std::function<bool(const json&)>& want, std::chrono::milliseconds limit = 10s,
                  std::size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto s = statuses();
      for (std::size_t i = from; i < s.size(); ++i)
        if (want(s[i])) return static_cast<int>(i);
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }
  static std::function<bool(const json&)> unreachable_in(std::int64_t retry_ms) {
    return [retry_ms](const json& s) { return s["state"] == "unreachable" && s["retryInMs"] == retry_ms; };
  }
  // The spot stream down: a warning once the poll carries its coins, an
  // outage until the poll has answered.
  static std::function<bool(const json&)> spot_down_in(std::int64_t retry_ms) {
    return [retry_ms](const json& s) {
      return (s["state"] == "unreachable" || s["state"] == "degraded") && s["retryInMs"] == retry_ms;
    };
  }
  // The first "unreachable" waits the first pause and names what failed.
  void expect_first_failure_naming(const std::string& what) {
    const int first = wait_status(unreachable_in(scanner.retry_first.count()));
    ASSERT_GE(first, 0) << all_statuses();
    EXPECT_NE(statuses()[first]["reason"].get<std::string>().find(what), std::string::npos) << all_statuses();
  }
  bool ever_connected() { return wait_status([](const json& s) { return s["state"] == "connected"; }, 0ms) >= 0; }
  std::string all_statuses() {
    std::string out;
    for (const auto& s : statuses()) out += s.dump() + "\n";
    return out;
  }

  market::ScannerTimings scanner;
};

TEST_F(ScannerPass, BinanceFromSelectionToStreamAndANewTimeframeOnTheNextPass) {
  testing::internal::CaptureStdout();
  auto first = pass();
  ASSERT_TRUE(streams.wait_connections(1));
  EXPECT_EQ(streams.targets()[0], "/stream?streams=btcusdt@kline_1h/btcusdt@kline_1m/ethusdt@kline_1h/ethusdt@kline_1m");
  const std::vector<std::string> selected{"BTCUSDT", "ETHUSDT", "AAAUSDT"};
  EXPECT_EQ(top_coins(), selected);
  auto announced = events_named("bot_top_coins");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], json(selected));

  // Spot coins stream, the coin without spot is polled; both reach the engine.
  streams.send_text(binance_kline_message("BTCUSDT", "1m", 1700000040000, 1, 2, 0.5, 1.5, 10));
  streams.send_text(binance_kline_message("ETHUSDT", "1h", 1700000000000, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  ASSERT_TRUE(wait_history("AAAUSDT"));

  ASSERT_TRUE(call("set_screener_tf", R"({"tf":"15m"})")->ok());
  streams.send_text("{}");  // wakes the spot reader if the poll has not looked yet
  ASSERT_TRUE(finished(first));
  EXPECT_FALSE(restart_raised());
  EXPECT_TRUE(streams.wait_open(0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[BOT] Инициализация гибридного сканера...\n[BOT] Запуск Binance сканера...\n"), std::string::npos)
      << out;
  const bool spot_line = out.find("[BOT] Spot WS поток завершился: Ok(())\n") != std::string::npos;
  const bool futures_line = out.find("[BOT] Futures REST поток завершился: Ok(())\n") != std::string::npos;
  EXPECT_TRUE(spot_line != futures_line) << out;

  auto second = pass();
  ASSERT_TRUE(streams.wait_connections(2));
  EXPECT_EQ(streams.targets()[1],
            "/stream?streams=btcusdt@kline_15m/btcusdt@kline_1m/ethusdt@kline_15m/ethusdt@kline_1m");
  EXPECT_EQ(count_events("bot_top_coins"), 2u);  // announced again, though unchanged
  streams.close();  // the exchange ends a stream that ran a while: the pass ends
  ASSERT_TRUE(finished(second));
}

TEST_F(ScannerPass, UnreadableSpotListSendsEveryCoinToThePollAlone) {
  rest.script("/api/v3/ticker/24hr", {Fault::None, {200, "<html>busy</html>"}});
  auto p = pass();
  ASSERT_TRUE(wait_history("BTCUSDT"));
  ASSERT_TRUE(wait_history("AAAUSDT"));
  EXPECT_EQ(top_coins().size(), 3u);
  EXPECT_TRUE(streams.targets().empty());
  raise_restart();
  ASSERT_TRUE(finished(p));
}

TEST_F(ScannerPass, FailedRequestsAndEmptySelectionsLeaveTheListAndSendNothing) {
  struct Case {
    const char* name;
    const char* path;
    Scripted reply;
    const char* outcome;  // nullptr: the exchange was reached
  } cases[] = {
      {"futures tickers dropped", "/fapi/v1/ticker/24hr", {Fault::Drop, {}}, "нет подключения к бирже"},
      {"spot tickers dropped", "/api/v3/ticker/24hr", {Fault::Drop, {}}, "нет подключения к бирже"},
      {"futures tickers unreadable", "/fapi/v1/ticker/24hr", {Fault::None, {429, R"({"code":-1003})"}},
       "HTTP 429: ответ биржи не читается"},
      {"nothing reaches the threshold", "/fapi/v1/ticker/24hr",
       {Fault::None, {200, R"([{"symbol":"LOWUSDT","quoteVolume":"5"}])"}}, nullptr},
  };
  *state->top_coins.lock() = {"OLDUSDT"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spot request goes over the connection the futures request kept,
    // and a kept connection that drops is retried once on a fresh one.
    rest.script(c.path, c.reply);
    if (c.reply.fault == Fault::Drop && std::string_view(c.path) == "/api/v3/ticker/24hr") rest.script(c.path, c.reply);
    auto p = pass();
    ASSERT_TRUE(finished(p));
    const market::PassOutcome outcome = p.get();
    EXPECT_EQ(outcome.ok(), c.outcome == nullptr);
    if (c.outcome && !outcome.ok()) {
      EXPECT_EQ(outcome.error(), c.outcome);
    }
    EXPECT_EQ(top_coins(), std::vector<std::string>{"OLDUSDT"});
  }
  EXPECT_EQ(count_events("bot_top_coins"), 0u);
  EXPECT_TRUE(streams.targets().empty());
  EXPECT_EQ(requests_to("/fapi/v1/klines"), 0u);
  // Only the spot failure got as far as the spot request (sent twice).
  EXPECT_EQ(requests_to("/api/v3/ticker/24hr"), 2u);
}

// The page shows the list of the exchange it charts: one from the exchange
// just left would chart Binance coins under Bybit's name.
TEST_F(ScannerPass, AListOfTheExchangeLeftIsNeverShown) {
  auto first = pass();
  ASSERT_TRUE(app.wait_events(1));
  raise_restart();
  ASSERT_TRUE(finished(first));
  ASSERT_EQ(top_coins().size(), 3u);
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  EXPECT_EQ(call("get_top_coins")->value(), json::array());

  // A Binance pass whose exchange is changed while its tickers are on the
  // way announces nothing.
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"binance"})")->ok());
  rest.route("/fapi/v1/ticker/24hr", [this](const FakeRequest&) {
    *state->active_exchange.lock() = "bybit";
    return FakeResponse{200, R"([{"symbol":"BTCUSDT","quoteVolume":"90000000"}])"};
  });
  // It ends by itself: no feed runs for a list that was not announced.
  auto second = pass();
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(count_events("bot_top_coins"), 1u);
  EXPECT_EQ(call("get_top_coins")->value(), json::array());
}

// Coins that left the selection keep no candles: a line on one of them would
// be judged against its last price for as long as the program runs.
TEST_F(ScannerPass, HistoriesOfCoinsThatLeftTheSelectionAreDropped) {
  (*state->candle_history.lock())["OLDUSDT"] = {{kOpen, 1, 1, 1, 1, 1}};
  (*state->candle_history.lock())["BTCUSDT"] = {{kOpen, 1, 1, 1, 1, 1}};
  auto p = pass();
  ASSERT_TRUE(app.wait_events(1));
  EXPECT_EQ(history_size("OLDUSDT"), 0u);
  // Kept: the pass's poll of the spot coins may have added its own minute by now.
  EXPECT_GE(history_size("BTCUSDT"), 1u);
  raise_restart();
  ASSERT_TRUE(finished(p));
}

TEST_F(ScannerPass, StalledTickerRequestIsCutOff) {
  scanner.ticker_timeout = 100ms;
  rest.script("/fapi/v1/ticker/24hr", {Fault::Stall, {}});
  auto p = pass();
  ASSERT_TRUE(finished(p));
  EXPECT_TRUE(top_coins().empty());
}

TEST_F(ScannerPass, MissingParametersRowFallsBackToTwentyMillion) {
  connect().exec("DELETE FROM bot_params");
  rest.script("/fapi/v1/ticker/24hr",
              {Fault::None, {200, R"([{"symbol":"AUSDT","quoteVolume":"19999999.9"},{"symbol":"BUSDT","quoteVolume":"20000000"}])"}});
  rest.script("/api/v3/ticker/24hr", {Fault::None, {200, "[]"}});
  auto p = pass();
  ASSERT_TRUE(app.wait_events(1));
  EXPECT_EQ(top_coins(), std::vector<std::string>{"BUSDT"});
  raise_restart();
  ASSERT_TRUE(finished(p));
}

TEST_F(ScannerPass, BybitWithByteExactSubscriptions) {
  *state->active_exchange.lock() = "bybit";
  testing::internal::CaptureStdout();
  auto p = pass();
  ASSERT_TRUE(streams.wait_received(1));
  EXPECT_EQ(streams.targets()[0], "/v5/public/linear");
  EXPECT_EQ(streams.received()[0],
            R"({"args":["kline.60.SOLUSDT","kline.60.BTCUSDT","kline.1.SOLUSDT","kline.1.BTCUSDT"],"op":"subscribe"})");
  EXPECT_EQ(top_coins(), (std::vector<std::string>{"SOLUSDT", "BTCUSDT"}));  // reply order
  EXPECT_EQ(requests_to("/v5/market/tickers"), 1u);
  EXPECT_EQ(rest.requests()[0].query, "category=linear");
  streams.send_text(bybit_kline_message("1", "SOLUSDT", 1700000040000, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("SOLUSDT"));
  streams.close();
  ASSERT_TRUE(finished(p));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[BOT] Запуск Bybit сканера...\n"), std::string::npos);
  EXPECT_EQ(out.find("Bybit WS поток"), std::string::npos);  // a normal end is not logged
}

TEST_F(ScannerPass, BybitStreamFailureIsLogged) {
  *state->active_exchange.lock() = "bybit";
  app.settings_.bybit_ws = "ws://127.0.0.1:1";
  testing::internal::CaptureStdout();
  auto p = pass();
  ASSERT_TRUE(finished(p));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[BOT] Bybit WS поток завершился с ошибкой: \"websocket connect failed for url (ws://127.0.0.1:1/v5/public/linear)"),
            std::string::npos)
      << out;
}

TEST_F(ScannerPass, OnlyTheExactLowerCaseNameSelectsBybit) {
  for (const char* name : {"Bybit", "BYBIT", "", "okx"}) {
    SCOPED_TRACE(name);
    *state->active_exchange.lock() = name;
    rest.clear_log();
    rest.script("/fapi/v1/ticker/24hr", {Fault::None, {200, "[]"}});
    auto p = pass();
    ASSERT_TRUE(finished(p));
    EXPECT_EQ(requests_to("/fapi/v1/ticker/24hr"), 1u);
    EXPECT_EQ(requests_to("/v5/market/tickers"), 0u);
  }
}

class ScannerLoop : public ScannerPass {
 protected:
  ~ScannerLoop() override { app.runtime().stop(); }
};

// A dropped connection is a failed stream: it is opened again after the
// first pause, beside the poll, and said meanwhile.
TEST_F(ScannerLoop, ADroppedConnectionIsOpenedAgainAfterThePause) {
  scanner.retry_first = 50ms;
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_connections(1));
  streams.drop();
  ASSERT_TRUE(streams.wait_connections(2));
  EXPECT_EQ(streams.targets()[0], streams.targets()[1]);
  const int down = wait_status(spot_down_in(50));
  ASSERT_GE(down, 0) << all_statuses();
  EXPECT_EQ(statuses()[down]["reason"].get<std::string>().rfind("поток прервался: ", 0), 0u) << all_statuses();
}

// Started with the exchange out of reach: the screener is told it is
// connecting, then why it cannot reach it and when the next try comes; the
// tries back off, a retry from the page comes at once, and the first answer
// fills the list.
TEST_F(ScannerLoop, AnUnreachableExchangeIsReportedAndAskedLessAndLessOften) {
  scanner.retry_first = 200ms;
  scanner.retry_max = 500ms;
  for (int i = 0; i < 3; ++i) rest.script("/fapi/v1/ticker/24hr", {Fault::None, {403, "<html>blocked</html>"}});
  auto statuses = [&] {
    std::vector<json> out;
    for (const auto& e : events_named("bot_scanner_status")) out.push_back(e);
    return out;
  };
  auto wait_statuses = [&](std::size_t n) {
    for (int i = 0; i < 300 && statuses().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return statuses().size() >= n;
  };
  testing::internal::CaptureStderr();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  // connecting, unreachable (200 ms), connecting, unreachable (400 ms), connecting, unreachable (500 ms, the cap)
  ASSERT_TRUE(wait_statuses(6));
  const auto s = statuses();
  for (int i : {0, 2, 4}) EXPECT_EQ(s[i], json({{"state", "connecting"}}));
  const std::int64_t waits[] = {200, 400, 500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[1 + 2 * i]["state"], "unreachable");
    EXPECT_EQ(s[1 + 2 * i]["reason"], "HTTP 403: ответ биржи не читается");
    EXPECT_EQ(s[1 + 2 * i]["retryInMs"], waits[i]);
  }
  // The fourth try reaches the exchange: the coins, then connected once the
  // feeds deliver, marked as the end of an outage.
  ASSERT_TRUE(streams.wait_connections(1));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_statuses(8));
  const json resumed{{"state", "connected"}, {"resumed", true}};
  EXPECT_EQ(statuses()[7], resumed);
  EXPECT_EQ(count_events("bot_top_coins"), 1u);
  EXPECT_EQ(requests_to("/fapi/v1/ticker/24hr"), 4u);
  ASSERT_TRUE(call("get_scanner_status", "{}")->ok());
  EXPECT_EQ(call("get_scanner_status", "{}")->value(), resumed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[BOT] Биржа недоступна: HTTP 403: ответ биржи не читается; повтор через 0.2 с"),
            std::string::npos) << err;
}

// The choice of exchange outlives the program: a Bybit user's first pass
// after a start scans Bybit, and Binance is not asked at all.
TEST_F(ScannerLoop, TheExchangeChosenBeforeARestartIsScannedFromTheFirstPass) {
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  restart();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_received(1));
  EXPECT_EQ(streams.targets()[0], "/v5/public/linear");
  EXPECT_EQ(requests_to("/fapi/v1/ticker/24hr"), 0u);
  EXPECT_EQ(top_coins(), (std::vector<std::string>{"SOLUSDT", "BTCUSDT"}));
  EXPECT_EQ(*state->active_exchange.lock(), "bybit");
}

// The spot stream's port blocked while REST answers: the coins without spot
// go on being polled and the spot coins with them, the stream is tried again
// less and less often, and the screener is told it as a warning (prices come
// by REST), not as an exchange out of reach; the ticker lists are not
// fetched again for it.
TEST_F(ScannerLoop, ABlockedSpotStreamIsAWarningWhileThePollCarriesItsCoins) {
  scanner.retry_first = 200ms;
  scanner.retry_max = 400ms;
  app.settings_.binance_spot_ws = "ws://127.0.0.1:1";
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  const int warned = wait_status([](const json& s) { return s["state"] == "degraded"; });
  ASSERT_GE(warned, 0) << all_statuses();
  // The reason without the stream's address, which carries every coin's topics.
  EXPECT_EQ(statuses()[warned]["reason"], "нет подключения к потоку: Connection refused") << all_statuses();
  ASSERT_GE(wait_status([](const json& s) { return s["state"] == "degraded" && s["retryInMs"] == 400; }), 0)
      << all_statuses();
  ASSERT_TRUE(wait_history("AAAUSDT"));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  const std::size_t polled = requests_to("/fapi/v1/klines");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (requests_to("/fapi/v1/klines") < polled + 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(requests_to("/fapi/v1/klines"), polled + 4) << "the poll goes on without the stream";
  EXPECT_EQ(requests_to("/fapi/v1/ticker/24hr"), 1u);
  EXPECT_FALSE(ever_connected()) << all_statuses();
  EXPECT_EQ(call("get_scanner_status")->value()["state"], "degraded");
  // Once the warning stands, only the poll failing too makes it an outage.
  for (std::size_t i = warned + 1; i < statuses().size(); ++i) EXPECT_NE(statuses()[i]["state"], "unreachable");
}

// Bybit's stream behind a closed port: each pass fails, and the passes back off.
TEST_F(ScannerLoop, ABlockedBybitStreamBacksOff) {
  scanner.retry_first = 200ms;
  scanner.retry_max = 500ms;
  *state->active_exchange.lock() = "bybit";
  app.settings_.bybit_ws = "ws://127.0.0.1:1";
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  expect_first_failure_naming("нет подключения к потоку: Connection refused");
  ASSERT_GE(wait_status(unreachable_in(400)), 0) << all_statuses();
  EXPECT_FALSE(ever_connected()) << all_statuses();
  EXPECT_LE(requests_to("/v5/market/tickers"), 3u);
}

// A stream that goes silent without closing (a laptop's sleep, a Wi-Fi
// change): heartbeats get no answer, the stream is stale after the read
// limit, the screener is told the exchange is unreachable and why, and the
// stream is opened again. A quiet stream that answers its heartbeats stays
// connected. The status is read as the page reads it.
TEST_F(ScannerLoop, ASilentStreamIsStaleAndSaidUnreachableAQuietOneIsNot) {
  scanner.retry_first = 200ms;
  scanner.feeds.read_timeout = 400ms;
  scanner.feeds.heartbeat = 100ms;
  *state->active_exchange.lock() = "bybit";
  std::atomic<int> pings{0};
  std::atomic<bool> answer{false};
  test::RawWsPeer peer([&](test::RawWsSocket& s) {
    if (!s.read_frame(5s)) return;  // the subscription
    s.write_frame(1, bybit_kline_message("1", "SOLUSDT", kOpen, 1, 2, 0.5, 1.5, 10));
    if (!answer) return s.hold();  // gone without a word: nothing read, nothing written
    while (auto f = s.read_frame(5s))
      if (f->opcode == 1 && f->payload == R"({"op":"ping"})") {
        ++pings;
        s.write_frame(1, R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})");
      }
  });
  app.settings_.bybit_ws = peer.ws_base_url();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  const int up = wait_status([](const json& s) { return s["state"] == "connected"; });
  ASSERT_GE(up, 0) << all_statuses();
  const int stale = wait_status([](const json& s) { return s["state"] == "unreachable"; }, 10s, up);
  ASSERT_GE(stale, 0) << all_statuses();
  EXPECT_EQ(statuses()[stale]["reason"], "поток молчит дольше 1 с");
  EXPECT_EQ(call("get_scanner_status")->value()["state"], "unreachable");
  answer = true;
  // The next stream answers its heartbeats: connected again, and it stays so.
  const int back = wait_status([](const json& s) { return s["state"] == "connected"; }, 10s, stale);
  ASSERT_GE(back, 0) << all_statuses();
  const int connections = peer.connections();
  std::this_thread::sleep_for(1500ms);  // several read limits of a quiet stream
  EXPECT_EQ(call("get_scanner_status")->value()["state"], "connected") << all_statuses();
  EXPECT_EQ(peer.connections(), connections);
  EXPECT_GE(pings.load(), 5);
}

// A server that closes each connection right after the subscription (an IP
// or rate ban answers 1008): every pass fails, backs off, is said with its
// reason and logged; never "connected".
TEST_F(ScannerLoop, AStreamClosedWithAPolicyCodeBacksOffAndIsSaid) {
  scanner.retry_first = 200ms;
  scanner.retry_max = 800ms;
  *state->active_exchange.lock() = "bybit";
  testing::internal::CaptureStderr();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(streams.wait_received(n)) << n;
    streams.close(1008, "Too many connections");
  }
  ASSERT_GE(wait_status(unreachable_in(800)), 0) << all_statuses();
  const int first = wait_status(unreachable_in(200));
  ASSERT_GE(first, 0) << all_statuses();
  EXPECT_EQ(statuses()[first]["reason"], "биржа закрыла поток (код 1008: Too many connections)");
  EXPECT_GE(wait_status(unreachable_in(400)), first);
  EXPECT_FALSE(ever_connected()) << all_statuses();
  EXPECT_EQ(call("get_scanner_status")->value()["state"], "unreachable");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[BOT] Биржа недоступна: биржа закрыла поток (код 1008: Too many connections); повтор через 0.2 с"),
            std::string::npos) << err;
}

// A refused upgrade (a regional block answers 403) says so, in a few words;
// the stream's address, with every coin's topics, stays in the log.
TEST_F(ScannerLoop, ARefusedStreamSaysTheStatusNotTheAddress) {
  scanner.retry_first = 200ms;
  test::RawWsPeer refusing([](test::RawWsSocket&) {}, "HTTP/1.1 403 Forbidden");
  app.settings_.binance_spot_ws = refusing.ws_base_url();
  testing::internal::CaptureStderr();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  const int first = wait_status(spot_down_in(200));
  ASSERT_GE(first, 0) << all_statuses();
  EXPECT_EQ(statuses()[first]["reason"], "сервер отклонил подключение (HTTP 403)");
  ASSERT_GE(wait_status(spot_down_in(400)), 0) << all_statuses();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/stream?streams=btcusdt@kline_1h/btcusdt@kline_1m/ethusdt@kline_1h/ethusdt@kline_1m"),
            std::string::npos) << err;
}

// Futures requests that hang: unreachable after a few failed requests in a
// row, not once every coin's requests have timed out.
TEST_F(ScannerLoop, HangingPollsAreUnreachableAfterAFewRequests) {
  for (int i = 0; i < 40; ++i) rest.script("/fapi/v1/klines", {Fault::Stall, {}});
  market::FeedHealth health(app, platform::system_clock());
  auto in = inputs({"A1USDT", "A2USDT", "A3USDT", "A4USDT", "A5USDT", "A6USDT"}, "1h");
  in.timings.request_timeout = 100ms;
  in.health = &health;
  std::atomic<std::size_t> asked_when_down{0};
  app.on_emit = [&](std::string_view event) {
    if (event == "bot_scanner_status" && asked_when_down == 0) asked_when_down = requests_to("/fapi/v1/klines");
  };
  testing::internal::CaptureStderr();
  auto poll = start(market::run_futures_rest(in));
  const int down = wait_status([](const json& s) { return s["state"] == "unreachable"; });
  ASSERT_GE(down, 0) << all_statuses();
  EXPECT_LE(asked_when_down.load(), 4u) << "twelve requests make one cycle of six coins";
  // Said as the stream's failures are, in a few words; the address only in the log.
  EXPECT_EQ(statuses()[down]["reason"], "нет ответа биржи (время ожидания истекло)");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[BOT] Futures REST: нет ответа биржи (время ожидания истекло) (request timed out for url (" +
                     rest.base_url() + "/fapi/v1/klines?symbol=A"), std::string::npos) << err;
  raise_restart();
  ASSERT_TRUE(finished(poll));
}

// The poll's failures on the stream's coins, which it covered while the
// stream's port was blocked, end with the cover: once the stream is back and
// the poll has nothing of its own, the pass is connected.
TEST_F(ScannerLoop, ThePollsFailuresOnCoveredCoinsEndWithTheCover) {
  for (int i = 0; i < 6; ++i) rest.script("/fapi/v1/klines", {Fault::Stall, {}});
  FaultProxy stream_path(streams.port());
  stream_path.set_mode(FaultProxy::Mode::Refuse);
  app.settings_.binance_spot_ws = stream_path.ws_base();
  market::FeedHealth health(app, platform::system_clock());
  auto spot = inputs({"BTCUSDT"}, "1h");
  auto futures = inputs({}, "1h");
  spot.health = futures.health = &health;
  spot.retry = market::Backoff{50ms, 50ms};
  futures.timings.request_timeout = 100ms;
  auto race = start(market::run_binance_race(spot, futures));
  const int down = wait_status([](const json& s) { return s["state"] == "unreachable"; });
  ASSERT_GE(down, 0) << all_statuses();
  stream_path.set_mode(FaultProxy::Mode::Pass);
  ASSERT_TRUE(streams.wait_connections(1));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", kOpen, 1, 2, 0.5, 1.5, 10));
  const int up = wait_status([](const json& s) { return s["state"] == "connected"; }, 10s, down);
  EXPECT_GE(up, 0) << all_statuses();
  raise_restart();
  streams.send_text("{}");
  ASSERT_TRUE(finished(race));
}

// The spot stream's port blocked while the futures REST answers: the coins
// that trade on spot are polled too, as the futures-only coins are, and left
// to the stream again once it delivers.
TEST_F(ScannerLoop, ABlockedSpotStreamsCoinsArePolledUntilItDeliversAgain) {
  auto polled = [&](const std::string& symbol) {
    std::size_t n = 0;
    for (const auto& r : rest.requests()) n += r.path == "/fapi/v1/klines" && r.param("symbol") == symbol;
    return n;
  };
  auto in = [&](std::vector<std::string> symbols) {
    auto i = inputs(std::move(symbols), "1h");
    i.retry = market::Backoff{50ms, 50ms};
    return i;
  };
  app.settings_.binance_spot_ws = "ws://127.0.0.1:1";
  auto blocked = start(market::run_binance_race(in({"BTCUSDT"}), in({"AAAUSDT"})));
  ASSERT_TRUE(wait_history("BTCUSDT")) << "the spot coin is polled";
  raise_restart();
  ASSERT_TRUE(finished(blocked));

  app.settings_.binance_spot_ws = streams.ws_base_url();
  state->candle_history.lock()->clear();
  auto race = start(market::run_binance_race(in({"BTCUSDT"}), in({"AAAUSDT"})));
  ASSERT_TRUE(streams.wait_connections(1));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  // A cycle under way may still ask once; then the stream has it alone.
  const auto settle = std::chrono::steady_clock::now() + 5s;
  std::size_t before = polled("BTCUSDT");
  while (std::chrono::steady_clock::now() < settle) {
    const std::size_t aaa = polled("AAAUSDT");
    while (polled("AAAUSDT") < aaa + 4 && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(2ms);
    if (polled("BTCUSDT") == before) break;
    before = polled("BTCUSDT");
  }
  EXPECT_EQ(polled("BTCUSDT"), before) << "polled while the stream delivers";
  // The stream drops: polled again until it is back.
  streams.drop();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (polled("BTCUSDT") <= before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_GT(polled("BTCUSDT"), before);
  raise_restart();
  ASSERT_TRUE(finished(race));
}

// The coins follow the threshold during the session: a new coin above it
// joins and one fallen well below it leaves, announced and moved on the open
// socket (subscribe, unsubscribe) without a new pass or connection; one a
// little below the minimum leaves only at its second read there.
TEST_F(ScannerLoop, TheCoinListFollowsTheTurnoverOnTheOpenStream) {
  scanner.reselect_every = 50ms;
  scanner.pass_pause = 60s;
  *state->active_exchange.lock() = "bybit";
  std::atomic<int> phase{0};
  std::atomic<int> reads{0};
  const StopsRuntime stops{app};
  rest.route("/v5/market/tickers", [&](const FakeRequest&) {
    ++reads;
    switch (phase.load()) {
      case 0:
        return FakeResponse{200, R"({"result":{"list":[{"symbol":"SOLUSDT","turnover24h":"25000000"},
          {"symbol":"BTCUSDT","turnover24h":"90000000"},{"symbol":"XRPUSDT","turnover24h":"30000000"}]}})"};
      default:  // SOL a little below the minimum, XRP far below it, NEW listed
        return FakeResponse{200, R"({"result":{"list":[{"symbol":"SOLUSDT","turnover24h":"19000000"},
          {"symbol":"BTCUSDT","turnover24h":"90000000"},{"symbol":"XRPUSDT","turnover24h":"17000000"},
          {"symbol":"NEWUSDT","turnover24h":"500000000"}]}})"};
    }
  });
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_received(1));
  auto wait_reads = [&](int n) {
    const int target = reads.load() + n;
    for (int i = 0; i < 500 && reads.load() < target; ++i) std::this_thread::sleep_for(5ms);
    return reads.load() >= target;
  };
  ASSERT_TRUE(wait_reads(3));  // re-reads that find the same coins change nothing
  EXPECT_EQ(count_events("bot_top_coins"), 1u);
  EXPECT_EQ(streams.received().size(), 1u);
  phase = 1;
  ASSERT_TRUE(streams.wait_received(3));
  EXPECT_EQ(streams.received()[1], R"({"args":["kline.60.XRPUSDT","kline.1.XRPUSDT"],"op":"unsubscribe"})");
  EXPECT_EQ(streams.received()[2], R"({"args":["kline.60.NEWUSDT","kline.1.NEWUSDT"],"op":"subscribe"})");
  ASSERT_TRUE(streams.wait_received(4));
  EXPECT_EQ(streams.received()[3], R"({"args":["kline.60.SOLUSDT","kline.1.SOLUSDT"],"op":"unsubscribe"})");
  const auto announced = events_named("bot_top_coins");
  ASSERT_EQ(announced.size(), 3u);
  EXPECT_EQ(announced[1], json({"SOLUSDT", "BTCUSDT", "NEWUSDT"}));
  EXPECT_EQ(announced[2], json({"BTCUSDT", "NEWUSDT"}));
  EXPECT_EQ(top_coins(), (std::vector<std::string>{"BTCUSDT", "NEWUSDT"}));
  ASSERT_TRUE(wait_reads(3));
  EXPECT_EQ(streams.received().size(), 4u);
  EXPECT_EQ(streams.targets().size(), 1u) << "one connection throughout";
  // The new coin streams on the same socket.
  streams.send_text(bybit_kline_message("1", "NEWUSDT", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("NEWUSDT"));
}

// On Binance a new spot coin is subscribed on the open combined stream and a
// new coin without spot is polled; one that leaves is unsubscribed.
TEST_F(ScannerLoop, BinanceCoinsMoveOnTheOpenStreamAndThePoll) {
  scanner.reselect_every = 50ms;
  scanner.pass_pause = 60s;
  std::atomic<bool> moved{false};
  const StopsRuntime stops{app};
  rest.route("/fapi/v1/ticker/24hr", [&](const FakeRequest&) {
    if (!moved) return FakeResponse{200, R"([{"symbol":"BTCUSDT","quoteVolume":"90000000"},
      {"symbol":"ETHUSDT","quoteVolume":"50000000"},{"symbol":"AAAUSDT","quoteVolume":"30000000"}])"};
    return FakeResponse{200, R"([{"symbol":"BTCUSDT","quoteVolume":"90000000"},
      {"symbol":"ETHUSDT","quoteVolume":"1000"},{"symbol":"AAAUSDT","quoteVolume":"30000000"},
      {"symbol":"SOLUSDT","quoteVolume":"40000000"},{"symbol":"NEWUSDT","quoteVolume":"25000000"}])"};
  });
  rest.route("/api/v3/ticker/24hr", [](const FakeRequest&) {
    return FakeResponse{200, R"([{"symbol":"ETHUSDT","quoteVolume":"1"},{"symbol":"BTCUSDT","quoteVolume":"1"},
      {"symbol":"SOLUSDT","quoteVolume":"1"}])"};
  });
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_connections(1));
  ASSERT_TRUE(streams.wait_open(1));
  moved = true;
  ASSERT_TRUE(streams.wait_received(2));
  EXPECT_EQ(streams.received()[0], R"({"id":1,"method":"UNSUBSCRIBE","params":["ethusdt@kline_1h","ethusdt@kline_1m"]})");
  EXPECT_EQ(streams.received()[1], R"({"id":2,"method":"SUBSCRIBE","params":["solusdt@kline_1h","solusdt@kline_1m"]})");
  ASSERT_TRUE(wait_history("NEWUSDT")) << "the new coin without spot is polled";
  EXPECT_EQ(top_coins(), (std::vector<std::string>{"BTCUSDT", "SOLUSDT", "AAAUSDT", "NEWUSDT"}));
  EXPECT_EQ(streams.targets().size(), 1u) << "one connection throughout";
}

// A coin hovering at the minimum, 20.1M and 19.9M on alternate reads: it
// stays followed, and nothing restarts: no new pass, no new connection, no
// new list for the page, no subscription moved.
class HoveringCoin : public ScannerLoop {
 protected:
  void run(const std::string& exchange) {
    scanner.reselect_every = 30ms;
    scanner.pass_pause = 60s;
    std::atomic<int> reads{0};
    auto volume = [&] { return reads++ % 2 == 0 ? "20100000" : "19900000"; };
    const StopsRuntime stops{app};
    rest.route("/v5/market/tickers", [&](const FakeRequest&) {
      return FakeResponse{200, fmt::format(R"({{"result":{{"list":[{{"symbol":"EDGEUSDT","turnover24h":"{}"}},
        {{"symbol":"BTCUSDT","turnover24h":"90000000"}}]}}}})", volume())};
    });
    rest.route("/fapi/v1/ticker/24hr", [&](const FakeRequest&) {
      return FakeResponse{200, fmt::format(R"([{{"symbol":"EDGEUSDT","quoteVolume":"{}"}},
        {{"symbol":"BTCUSDT","quoteVolume":"90000000"}}])", volume())};
    });
    rest.route("/api/v3/ticker/24hr", [](const FakeRequest&) {
      return FakeResponse{200, R"([{"symbol":"EDGEUSDT","quoteVolume":"1"},{"symbol":"BTCUSDT","quoteVolume":"1"}])"};
    });
    *state->active_exchange.lock() = exchange;
    testing::internal::CaptureStdout();
    auto loop = start(market::run_scanner_loop(app, db_path, scanner));
    ASSERT_TRUE(streams.wait_connections(1));
    for (int i = 0; i < 2000 && reads.load() < 12; ++i) std::this_thread::sleep_for(5ms);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(reads.load(), 12);
    EXPECT_EQ(streams.targets().size(), 1u) << "no new connection";
    EXPECT_EQ(count_events("bot_top_coins"), 1u) << "no new list";
    EXPECT_EQ(streams.received().size(), exchange == "bybit" ? 1u : 0u) << "nothing moved";
    EXPECT_EQ(symbol_set(top_coins()), (std::set<std::string>{"EDGEUSDT", "BTCUSDT"}));
    std::size_t passes = 0;
    for (auto at = out.find("Инициализация гибридного сканера"); at != std::string::npos; at = out.find("Инициализация", at + 1))
      ++passes;
    EXPECT_EQ(passes, 1u) << out;
  }
  static std::set<std::string> symbol_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }
};

// A blip between two reads: the next pass keeps the coin the last one
// followed, though it now sits a little below the minimum.
TEST_F(ScannerLoop, ANewPassKeepsACoinTheLastOneFollowedDownToTheFloor) {
  scanner.pass_pause = 60s;
  scanner.retry_first = 50ms;
  *state->active_exchange.lock() = "bybit";
  std::atomic<int> reads{0};
  rest.route("/v5/market/tickers", [&](const FakeRequest&) {
    return FakeResponse{200, fmt::format(R"({{"result":{{"list":[{{"symbol":"EDGEUSDT","turnover24h":"{}"}},
      {{"symbol":"BTCUSDT","turnover24h":"90000000"}}]}}}})", reads++ == 0 ? "20100000" : "19900000")};
  });
  const StopsRuntime stops{app};
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_received(1));
  streams.send_text(bybit_kline_message("1", "BTCUSDT", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  streams.drop();
  ASSERT_TRUE(streams.wait_received(2));
  EXPECT_GE(reads.load(), 2);
  EXPECT_EQ(streams.received()[1], streams.received()[0]) << "the same coins subscribed again";
  EXPECT_EQ(top_coins(), (std::vector<std::string>{"EDGEUSDT", "BTCUSDT"}));
}

TEST_F(HoveringCoin, OnBybit) { run("bybit"); }
TEST_F(HoveringCoin, OnBinanceSpot) { run("binance"); }

// An exchange chosen while the scanner waits between passes: the new
// exchange's first stream is its stream, not ended a moment after it
// subscribed by the restart that the choice raised.
TEST_F(ScannerLoop, AnExchangeChosenBetweenPassesKeepsItsFirstStream) {
  scanner.pass_pause = 60s;
  rest.route("/fapi/v1/ticker/24hr", [](const FakeRequest&) { return FakeResponse{200, "[]"}; });
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_GE(wait_status([](const json& s) { return s["state"] == "connected"; }), 0) << all_statuses();
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  ASSERT_TRUE(streams.wait_received(1));
  streams.send_text(bybit_kline_message("1", "SOLUSDT", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("SOLUSDT"));
  EXPECT_EQ(streams.open_connections(), 1u);
}

// Klines refused while the coins are on screen: said as soon as a whole
// cycle fails, and the return said too, so the page can refill what it missed.
TEST_F(ScannerLoop, FailedPollsAreUnreachableAndTheirEndIsSaid) {
  rest.route("/api/v3/ticker/24hr", [](const FakeRequest&) { return FakeResponse{200, "[]"}; });
  std::atomic<bool> refuse{false};
  rest.route("/fapi/v1/klines", [&refuse](const FakeRequest&) {
    if (refuse) return FakeResponse{503, "<html>down</html>", "text/html"};
    return FakeResponse{200, futures_kline_reply(kOpen, 1, 2, 0.5, 1.5, 10)};
  });
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  const int connected = wait_status([](const json& s) { return s["state"] == "connected"; });
  ASSERT_GE(connected, 0) << all_statuses();
  EXPECT_EQ(statuses()[connected], json({{"state", "connected"}}));
  refuse = true;
  const int down = wait_status([](const json& s) { return s["state"] == "unreachable"; });
  ASSERT_GE(down, 0) << all_statuses();
  EXPECT_EQ(statuses()[down]["reason"], "HTTP 503: ответ биржи не читается");
  EXPECT_EQ(call("get_scanner_status")->value()["state"], "unreachable");
  refuse = false;
  const int back = wait_status([](const json& s) { return s.contains("resumed"); });
  ASSERT_GE(back, 0) << all_statuses();
  EXPECT_GT(back, down);
  EXPECT_EQ(statuses()[back], json({{"state", "connected"}, {"resumed", true}}));
  EXPECT_EQ(requests_to("/fapi/v1/ticker/24hr"), 1u) << "the same pass goes on";
}

// A new exchange is tried at its own first pause, whatever the last one
// failed before.
TEST_F(ScannerLoop, ANewExchangeStartsItsBackOffAfresh) {
  scanner.retry_first = 200ms;
  scanner.retry_max = 800ms;
  rest.route("/fapi/v1/ticker/24hr", [](const FakeRequest&) { return FakeResponse{403, "<html>blocked</html>"}; });
  rest.route("/v5/market/tickers", [](const FakeRequest&) { return FakeResponse{403, "<html>blocked</html>"}; });
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_GE(wait_status(unreachable_in(400)), 0) << all_statuses();
  const std::size_t before = statuses().size();
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  // What a Binance pass still under way met is not Bybit's to report.
  const int bybit = wait_status([](const json& s) { return s["state"] == "unreachable"; }, 10s, before);
  ASSERT_GE(bybit, 0) << all_statuses();
  EXPECT_EQ(statuses()[bybit]["retryInMs"], 200) << all_statuses();
  EXPECT_GE(requests_to("/v5/market/tickers"), 1u);
}

TEST_F(ScannerLoop, RetryFromThePageCutsTheWaitShort) {
  scanner.retry_first = 60s;
  rest.script("/fapi/v1/ticker/24hr", {Fault::Drop, {}});
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  for (int i = 0; i < 300 && count_events("bot_scanner_status") < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count_events("bot_scanner_status"), 2u);
  const auto status = call("get_scanner_status", "{}");
  ASSERT_TRUE(status->ok());
  EXPECT_EQ(status->value()["state"], "unreachable");
  EXPECT_GT(status->value()["retryInMs"].get<std::int64_t>(), 50'000);
  ASSERT_TRUE(call("retry_scanner", "{}")->ok());
  ASSERT_TRUE(streams.wait_connections(1, 5s));  // long before 60 s
}

TEST_F(ScannerLoop, InactiveWindowStartsNoPassUntilItIsActiveAgain) {
  state->window_active = false;
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  std::this_thread::sleep_for(150ms);  // several looks at the flag
  EXPECT_TRUE(rest.requests().empty());
  state->window_active = true;
  ASSERT_TRUE(streams.wait_connections(1));
}

TEST_F(ScannerLoop, APassThatThrowsIsLoggedAndTheNextPassFollows) {
  scanner.retry_first = 50ms;
  std::atomic<int> thrown{0};
  app.on_emit = [&](std::string_view event) {
    if (event == "bot_top_coins" && thrown++ == 0) throw std::runtime_error("emit broke");
  };
  testing::internal::CaptureStderr();
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  // The second pass selects again and reaches its feeds.
  ASSERT_TRUE(streams.wait_connections(1));
  EXPECT_FALSE(finished(loop, 0ms));
  EXPECT_EQ(thrown.load(), 2);
  EXPECT_GE(requests_to("/fapi/v1/ticker/24hr"), 2u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[BOT] Проход сканера прерван ошибкой: emit broke"),
            std::string::npos);
  // It failed: the screener was told so, with the next try after the first pause.
  const int failed = wait_status(unreachable_in(50), 0ms);
  ASSERT_GE(failed, 0) << all_statuses();
  EXPECT_EQ(statuses()[failed]["reason"], "emit broke");
}

TEST_F(ScannerLoop, ANewExchangeStartsAtOnceWithoutThePause) {
  scanner.pass_pause = 60s;
  auto loop = start(market::run_scanner_loop(app, db_path, scanner));
  ASSERT_TRUE(streams.wait_connections(1));
  streams.send_text(binance_kline_message("BTCUSDT", "1m", kOpen, 1, 2, 0.5, 1.5, 10));
  ASSERT_TRUE(wait_history("BTCUSDT"));
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  streams.send_text("{}");
  ASSERT_TRUE(streams.wait_received(1, 5s));  // the Bybit subscription, long before 60 s
  EXPECT_EQ(streams.targets().back(), "/v5/public/linear");
  // Bybit lists BTCUSDT too, but Binance's candles are not its candles.
  EXPECT_EQ(history_size("BTCUSDT"), 0u);
}

// What the page is told as the feeds of a Binance pass come and go: the spot
// stream alone down is a warning while the poll answers, an outage while it
// does not; a warning alone leaves no hole to refill, an outage does.
TEST_F(ScannerPass, TheSpotStreamAloneDownIsAWarningAndNoOutage) {
  platform::ManualClock clock(kStart);
  market::FeedHealth health(app, clock);
  using Feed = market::FeedHealth::Feed;
  health.expect(Feed::Spot);
  health.expect(Feed::Futures);
  health.down(Feed::Spot, "поток прервался: x", 5'000);  // the poll has not answered yet
  health.up(Feed::Futures);
  health.up(Feed::Spot);
  health.down(Feed::Spot, "поток молчит дольше 20 с", 5'000);
  health.down(Feed::Futures, "нет подключения к бирже", 5'000);  // the poll fails too
  health.up(Feed::Futures);
  health.up(Feed::Spot);
  const std::vector<json> want{
      {{"state", "unreachable"}, {"reason", "поток прервался: x"}, {"retryInMs", 5000}},
      {{"state", "degraded"}, {"reason", "поток прервался: x"}, {"retryInMs", 5000}},
      {{"state", "connected"}, {"resumed", true}},
      {{"state", "degraded"}, {"reason", "поток молчит дольше 20 с"}, {"retryInMs", 5000}},
      {{"state", "unreachable"}, {"reason", "нет подключения к бирже"}, {"retryInMs", 5000}},
      {{"state", "degraded"}, {"reason", "поток молчит дольше 20 с"}, {"retryInMs", 5000}},
      {{"state", "connected"}, {"resumed", true}},
  };
  EXPECT_EQ(statuses(), want) << all_statuses();
  health.down(Feed::Spot, "поток прервался: y", 5'000);
  health.up(Feed::Spot);
  EXPECT_EQ(statuses().back(), json({{"state", "connected"}})) << "prices came by REST meanwhile: no hole";
  EXPECT_EQ(call("get_scanner_status")->value(), json({{"state", "connected"}}));
}

// Blips after healthy streaming: each stream delivered before it dropped, so
// each reconnect waits the first pause again, however many came before.
// Timed by a clock that stands still, so the pauses said are exact.
class BlipsAfterStreaming : public ScannerLoop {
 protected:
  void run(const std::string& exchange, const std::string& symbol) {
    scanner.retry_first = 100ms;
    scanner.retry_max = 800ms;
    platform::ManualClock clock(kStart);
    const StopsRuntime stops{app};
    *state->active_exchange.lock() = exchange;
    const bool bybit = exchange == "bybit";
    auto loop = start(market::run_scanner_loop(app, db_path, scanner, clock));
    for (std::size_t blip = 1; blip <= 4; ++blip) {
      SCOPED_TRACE(blip);
      ASSERT_TRUE(streams.wait_connections(blip));
      ASSERT_TRUE(streams.wait_open(1));
      state->candle_history.lock()->erase(symbol);
      streams.send_text(bybit ? bybit_kline_message("1", symbol, kOpen, 1, 2, 0.5, 1.5, 10)
                              : binance_kline_message(symbol, "1m", kOpen, 1, 2, 0.5, 1.5, 10));
      ASSERT_TRUE(wait_history(symbol));
      const std::size_t said = statuses().size();
      streams.drop();
      const int down = wait_status([](const json& s) { return s.contains("retryInMs"); }, 10s, said);
      ASSERT_GE(down, 0) << all_statuses();
      EXPECT_EQ(statuses()[down]["retryInMs"], 100) << all_statuses();
    }
    ASSERT_TRUE(streams.wait_connections(5));
  }
};

TEST_F(BlipsAfterStreaming, BybitStream) { run("bybit", "SOLUSDT"); }
TEST_F(BlipsAfterStreaming, BinanceSpotStreamInsideAPass) { run("binance", "BTCUSDT"); }

}  // namespace
}  // namespace pellomar::test
