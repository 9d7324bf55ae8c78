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

asio::awaitable<std::optional<std::string>> fetch_body(const net::HttpClient& client, std::string url,
                                                      std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  auto result = co_await client.send(std::move(request));
  if (!result) co_return std::nullopt;
  co_return std::move(result.response->body);
}

void announce(AppHandle& app, AppState& state, const std::vector<std::string>& coins) {
  *state.top_coins.lock() = coins;
  app.emit("bot_top_coins", nlohmann::json(coins));
}

asio::awaitable<void> bybit_pass(AppHandle& app, AppState& state, const net::HttpClient& client,
                                 const BotParams& params, FeedInputs feed, const ScannerTimings& t) {
  platform::log_out("[BOT] Запуск Bybit сканера...");
  auto body = co_await fetch_body(client, trim_base(app.settings().bybit_rest) + "/v5/market/tickers?category=linear",
                                  t.ticker_timeout);
  if (!body) co_return;
  auto selected = select_bybit(*body, params.min_volume_usd);
  if (!selected || selected->empty()) co_return;
  announce(app, state, *selected);
  feed.symbols = std::move(*selected);
  FeedResult result = co_await run_bybit_ws(std::move(feed));
  if (!result.ok()) platform::log_out("[BOT] Bybit WS поток завершился с ошибкой: " + quoted_debug(*result.error));
}

asio::awaitable<void> binance_pass(AppHandle& app, AppState& state, const net::HttpClient& client,
                                   const BotParams& params, FeedInputs feed, const ScannerTimings& t) {
  platform::log_out("[BOT] Запуск Binance сканера...");
  const auto& settings = app.settings();
  auto futures_body =
      co_await fetch_body(client, trim_base(settings.binance_futures_rest) + "/fapi/v1/ticker/24hr", t.ticker_timeout);
  if (!futures_body) co_return;
  auto futures = parse_binance_tickers(*futures_body);
  const auto selected = select_binance(futures ? *futures : std::vector<BinanceTicker>{}, params.min_volume_usd);
  if (selected.empty()) co_return;
  auto spot_body =
      co_await fetch_body(client, trim_base(settings.binance_spot_rest) + "/api/v3/ticker/24hr", t.ticker_timeout);
  if (!spot_body) co_return;
  auto spot = parse_binance_tickers(*spot_body);
  auto split = split_by_spot(selected, spot ? *spot : std::vector<BinanceTicker>{});
  announce(app, state, split.all);

  FeedInputs spot_feed = feed;
  spot_feed.symbols = std::move(split.spot);
  feed.symbols = std::move(split.futures);
  RaceOutcome outcome = co_await run_binance_race(std::move(spot_feed), std::move(feed));
  platform::log_out(std::string(outcome.winner == RaceOutcome::Feed::Spot ? "[BOT] Spot WS поток завершился: "
                                                                          : "[BOT] Futures REST поток завершился: ") +
                    describe_result(outcome.result));
}

}  // namespace

asio::awaitable<void> run_hybrid_scanner(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                         const platform::Clock& clock) {
  AppState* state = app.state();
  if (!state) co_return;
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
  if (!client) co_return;  // no TLS trust: no request could be made
  if (exchange == "bybit") co_await bybit_pass(app, *state, *client, params, std::move(feed), timings);
  else co_await binance_pass(app, *state, *client, params, std::move(feed), timings);
}

asio::awaitable<void> run_scanner_loop(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                       const platform::Clock& clock) {
  for (;;) {
    AppState* state = app.state();
    if (!state || !state->window_active.load()) {
      co_await sleep_for_ms(timings.inactive_wait.count());
      continue;
    }
    const std::string before = current_exchange(*state);
    // A pass that throws ends that pass only: the coins and their feeds come
    // back with the next one instead of stopping for the rest of the run.
    std::string failure;
    try {
      co_await run_hybrid_scanner(app, db_path, timings, clock);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty()) platform::log_err(fmt::format("[BOT] Проход сканера прерван ошибкой: {}", failure));
    // A new exchange starts at once; anything else waits, which is also the
    // only retry after a failed pass.
    if (current_exchange(*state) == before) co_await sleep_for_ms(timings.pass_pause.count());
  }
}

}  // namespace pellomar::market
