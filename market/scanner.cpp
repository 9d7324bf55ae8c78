#include "market/scanner.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "market/binance_feeds.hpp"
#include "market/bot_params.hpp"
#include "market/bybit_feed.hpp"
#include "market/coin_selection.hpp"
#include "market/scanner_status.hpp"
#include "market/sound_commands.hpp"
#include "net/http_client.hpp"
#include "platform/log.hpp"
#include "storage/database.hpp"

namespace pellomar::market {

namespace asio = boost::asio;

namespace {

std::string current_exchange(AppState& state) { return *state.active_exchange.lock(); }

// The parameters of a pass. A connection that cannot be opened is treated
// like a row that cannot be read.
BotParams pass_params(const std::filesystem::path& db_path) {
  auto db = storage::open_connection(db_path);
  if (!db) return kFallbackParams;
  return get_scanner_params(*db);
}

// A ticker reply, or what the request met instead (the pass's outcome then).
asio::awaitable<Result<net::HttpResponse>> fetch(const net::HttpClient& client, std::string url,
                                                 std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  auto result = co_await client.send(std::move(request));
  if (!result) co_return Error{result.error.text};
  co_return std::move(*result.response);
}

// An answer that is not a ticker list: the exchange is not reachable from here
// in any way that helps (a region block answers with a page of its own).
Error unreadable(const net::HttpResponse& response) {
  return Error{fmt::format("HTTP {}: ответ биржи не читается", response.status)};
}

void report_connected(AppHandle& app, const platform::Clock& clock) {
  report_scanner_status(app, ScannerStatus{"connected", {}, 0}, clock.now_ms());
}

void announce(AppHandle& app, AppState& state, const std::vector<std::string>& coins) {
  *state.top_coins.lock() = coins;
  app.emit("bot_top_coins", nlohmann::json(coins));
}

asio::awaitable<PassOutcome> bybit_pass(AppHandle& app, AppState& state, const net::HttpClient& client,
                                        const BotParams& params, FeedInputs feed, const ScannerTimings& t) {
  platform::log_out("[BOT] Запуск Bybit сканера...");
  auto reply = co_await fetch(client, trim_base(app.settings().bybit_rest) + "/v5/market/tickers?category=linear",
                              t.ticker_timeout);
  if (!reply) co_return reply.failure();
  auto selected = select_bybit(reply->body, params.min_volume_usd);
  if (!selected) co_return unreadable(*reply);
  if (selected->empty()) {
    report_connected(app, *feed.clock);
    co_return PassOutcome{};
  }
  announce(app, state, *selected);
  report_connected(app, *feed.clock);
  feed.symbols = std::move(*selected);
  FeedResult result = co_await run_bybit_ws(std::move(feed));
  if (!result.ok()) platform::log_out("[BOT] Bybit WS поток завершился с ошибкой: " + quoted_debug(*result.error));
  co_return PassOutcome{};
}

asio::awaitable<PassOutcome> binance_pass(AppHandle& app, AppState& state, const net::HttpClient& client,
                                          const BotParams& params, FeedInputs feed, const ScannerTimings& t) {
  platform::log_out("[BOT] Запуск Binance сканера...");
  const auto& settings = app.settings();
  auto futures_reply =
      co_await fetch(client, trim_base(settings.binance_futures_rest) + "/fapi/v1/ticker/24hr", t.ticker_timeout);
  if (!futures_reply) co_return futures_reply.failure();
  auto futures = parse_binance_tickers(futures_reply->body);
  if (!futures) co_return unreadable(*futures_reply);
  const auto selected = select_binance(*futures, params.min_volume_usd);
  if (selected.empty()) {
    report_connected(app, *feed.clock);
    co_return PassOutcome{};
  }
  auto spot_reply =
      co_await fetch(client, trim_base(settings.binance_spot_rest) + "/api/v3/ticker/24hr", t.ticker_timeout);
  if (!spot_reply) co_return spot_reply.failure();
  auto spot = parse_binance_tickers(spot_reply->body);
  auto split = split_by_spot(selected, spot ? *spot : std::vector<BinanceTicker>{});
  announce(app, state, split.all);
  report_connected(app, *feed.clock);

  FeedInputs spot_feed = feed;
  spot_feed.symbols = std::move(split.spot);
  feed.symbols = std::move(split.futures);
  RaceOutcome outcome = co_await run_binance_race(std::move(spot_feed), std::move(feed));
  platform::log_out(std::string(outcome.winner == RaceOutcome::Feed::Spot ? "[BOT] Spot WS поток завершился: "
                                                                          : "[BOT] Futures REST поток завершился: ") +
                    describe_result(outcome.result));
  co_return PassOutcome{};
}

}  // namespace

asio::awaitable<PassOutcome> run_hybrid_scanner(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                                const platform::Clock& clock) {
  AppState* state = app.state();
  if (!state) co_return PassOutcome{};
  std::string error;
  auto client = net::HttpClient::create(net::client_options(app.settings()), error);
  platform::log_out("[BOT] Инициализация гибридного сканера...");
  const std::string exchange = current_exchange(*state);
  const BotParams params = pass_params(db_path);
  FeedInputs feed;
  feed.app = &app;
  feed.db_path = db_path;
  feed.chart_tf = *state->screener_tf.lock();
  feed.params = signal_params(params);
  feed.timings = timings.feeds;
  feed.clock = &clock;
  if (!client) co_return Error{error};  // no TLS trust: no request could be made
  if (exchange == "bybit") co_return co_await bybit_pass(app, *state, *client, params, std::move(feed), timings);
  co_return co_await binance_pass(app, *state, *client, params, std::move(feed), timings);
}

namespace {

// Waits `ms`, cut short by a retry asked for from the page or by a change of
// exchange (both want the next pass at once).
asio::awaitable<void> wait_before_next_pass(AppState& state, std::int64_t ms, const std::string& exchange) {
  constexpr std::int64_t kSlice = 100;
  for (std::int64_t waited = 0; waited < ms; waited += kSlice) {
    if (state.scanner_retry.exchange(false) || current_exchange(state) != exchange) co_return;
    co_await sleep_for_ms(std::min(kSlice, ms - waited));
  }
}

}  // namespace

asio::awaitable<void> run_scanner_loop(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                       const platform::Clock& clock) {
  int unreachable_passes = 0;
  for (;;) {
    AppState* state = app.state();
    if (!state || !state->window_active.load()) {
      co_await sleep_for_ms(timings.inactive_wait.count());
      continue;
    }
    const std::string before = current_exchange(*state);
    state->scanner_retry = false;
    if (state->scanner_status.lock()->state != "connected")
      report_scanner_status(app, ScannerStatus{}, clock.now_ms());
    // A pass that throws ends that pass only: the coins and their feeds come
    // back with the next one instead of stopping for the rest of the run.
    std::string failure;
    PassOutcome outcome;
    try {
      outcome = co_await run_hybrid_scanner(app, db_path, timings, clock);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty()) platform::log_err(fmt::format("[BOT] Проход сканера прерван ошибкой: {}", failure));
    // An exchange that cannot be reached is asked again less and less often,
    // so an offline start does not knock every few seconds for hours.
    std::int64_t pause = timings.pass_pause.count();
    if (!outcome) {
      unreachable_passes = std::min(unreachable_passes + 1, 30);
      pause = timings.retry_first.count();
      for (int i = 1; i < unreachable_passes && pause < timings.retry_max.count(); ++i) pause *= 2;
      pause = std::min<std::int64_t>(pause, timings.retry_max.count());
      platform::log_err(fmt::format("[BOT] Биржа недоступна: {}; повтор через {:g} с", outcome.error(), pause / 1000.0));
      report_scanner_status(app, ScannerStatus{"unreachable", outcome.error(), clock.now_ms() + pause}, clock.now_ms());
    } else {
      unreachable_passes = 0;
    }
    // A new exchange starts at once; anything else waits.
    if (current_exchange(*state) == before) co_await wait_before_next_pass(*state, pause, before);
  }
}

}  // namespace pellomar::market
