#include "market/scanner.hpp"

#include <exception>
#include <optional>
#include <unordered_set>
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
#include "market/feed_health.hpp"
#include "market/scanner_status.hpp"
#include "market/sound_commands.hpp"
#include "net/http_client.hpp"
#include "platform/log.hpp"
#include "storage/app_meta.hpp"
#include "storage/database.hpp"
#include "storage/db_access.hpp"

namespace pellomar::market {

namespace asio = boost::asio;

namespace {

std::string current_exchange(AppState& state) { return *state.active_exchange.lock(); }

// The parameters of a pass. A connection that cannot be opened is treated
// like a row that cannot be read.
BotParams pass_params(const std::filesystem::path& db_path) {
  auto db = storage::open_connection(db_path);
  if (!db) return kFallbackParams;
  return storage::get_scanner_params(*db);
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

Error unreadable(const net::HttpResponse& response) { return Error{unreadable_answer(response.status)}; }

// The exchange answered but no coin reaches the threshold: nothing to follow.
void report_reached(AppHandle& app, const platform::Clock& clock) {
  report_scanner_status(app, ScannerStatus{"connected"}, clock.now_ms());
}

// Replaces the list and tells the page, unless the exchange was changed while
// the tickers were on the way: a list of the exchange left is never shown.
// Coins that left the list keep no candles. False when nothing was announced.
bool announce(AppHandle& app, AppState& state, const std::string& exchange, const std::vector<std::string>& coins) {
  const std::unordered_set<std::string> kept(coins.begin(), coins.end());
  std::erase_if(*state.candle_history.lock(), [&](const auto& entry) { return !kept.contains(entry.first); });
  // Held over the event, so set_active_exchange cannot slip in between.
  auto active = state.active_exchange.lock();
  if (*active != exchange) return false;
  *state.top_coins.lock() = coins;
  app.emit("bot_top_coins", nlohmann::json(coins));
  return true;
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
    report_reached(app, *feed.clock);
    co_return PassOutcome{};
  }
  if (!announce(app, state, "bybit", *selected)) co_return PassOutcome{};
  FeedHealth health(app, *feed.clock);
  health.expect(FeedHealth::Feed::Bybit);
  feed.health = &health;
  feed.symbols = std::move(*selected);
  FeedResult result = co_await run_bybit_ws(std::move(feed));
  if (result.ok()) co_return PassOutcome{};
  platform::log_out("[BOT] Bybit WS поток завершился с ошибкой: " + quoted_debug(*result.error));
  // The stream cannot be had: the pass failed like a ticker request would.
  co_return Error{result.shown()};
}

asio::awaitable<PassOutcome> binance_pass(AppHandle& app, AppState& state, const std::string& exchange,
                                          const net::HttpClient& client, const BotParams& params, FeedInputs feed,
                                          const ScannerTimings& t) {
  platform::log_out("[BOT] Запуск Binance сканера...");
  const auto& settings = app.settings();
  auto futures_reply =
      co_await fetch(client, trim_base(settings.binance_futures_rest) + "/fapi/v1/ticker/24hr", t.ticker_timeout);
  if (!futures_reply) co_return futures_reply.failure();
  auto futures = parse_binance_tickers(futures_reply->body);
  if (!futures) co_return unreadable(*futures_reply);
  const auto selected = select_binance(*futures, params.min_volume_usd);
  if (selected.empty()) {
    report_reached(app, *feed.clock);
    co_return PassOutcome{};
  }
  auto spot_reply =
      co_await fetch(client, trim_base(settings.binance_spot_rest) + "/api/v3/ticker/24hr", t.ticker_timeout);
  if (!spot_reply) co_return spot_reply.failure();
  auto spot = parse_binance_tickers(spot_reply->body);
  auto split = split_by_spot(selected, spot ? *spot : std::vector<BinanceTicker>{});
  if (!announce(app, state, exchange, split.all)) co_return PassOutcome{};

  FeedHealth health(app, *feed.clock);
  feed.health = &health;
  FeedInputs spot_feed = feed;
  spot_feed.symbols = std::move(split.spot);
  feed.symbols = std::move(split.futures);
  RaceOutcome outcome = co_await run_binance_race(std::move(spot_feed), std::move(feed));
  platform::log_out(std::string(outcome.winner == RaceOutcome::Feed::Spot ? "[BOT] Spot WS поток завершился: "
                                                                          : "[BOT] Futures REST поток завершился: ") +
                    describe_result(outcome.result));
  // Alone, a spot stream that cannot connect fails the pass (beside the poll
  // it is tried again within it).
  if (!outcome.result.ok()) co_return Error{outcome.result.shown()};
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
  feed.retry = Backoff{timings.retry_first, timings.retry_max};
  if (!client) co_return Error{error};  // no TLS trust: no request could be made
  if (exchange == "bybit") co_return co_await bybit_pass(app, *state, *client, params, std::move(feed), timings);
  co_return co_await binance_pass(app, *state, exchange, *client, params, std::move(feed), timings);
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

// The exchange chosen before the program last ended, so the first pass
// scans the user's exchange rather than the built-in one. Taken under
// active_exchange, as set_active_exchange keeps it, so a choice made at this
// moment is not overwritten.
void restore_exchange(AppState& state) {
  auto active = state.active_exchange.lock();
  auto kept = storage::with_db(state, [](platform::Db& db) -> Result<std::optional<std::string>> {
    return storage::read_meta(db, storage::kMetaScreenerExchange);
  });
  if (kept && *kept) *active = **kept;
}

}  // namespace

asio::awaitable<void> run_scanner_loop(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                       const platform::Clock& clock) {
  if (AppState* state = app.state()) restore_exchange(*state);
  const Backoff backoff{timings.retry_first, timings.retry_max};
  int unreachable_passes = 0;
  std::string last_exchange;
  for (;;) {
    AppState* state = app.state();
    if (!state || !state->window_active.load()) {
      co_await sleep_for_ms(timings.inactive_wait.count());
      continue;
    }
    const std::string before = current_exchange(*state);
    bool connecting = state->scanner_status.lock()->state != "connected";
    if (before != last_exchange) {
      // Another exchange: its failures are its own, and the candles kept are
      // the other exchange's (the same symbol on both is not the same price).
      unreachable_passes = 0;
      if (!last_exchange.empty()) {
        state->candle_history.lock()->clear();
        connecting = true;
      }
      last_exchange = before;
    }
    state->scanner_retry = false;
    if (connecting) report_scanner_status(app, ScannerStatus{}, clock.now_ms());
    // A pass that throws ends that pass only: the coins and their feeds come
    // back with the next one instead of stopping for the rest of the run.
    // It counts as a failure like any other.
    std::optional<std::string> thrown;
    PassOutcome outcome;
    try {
      outcome = co_await run_hybrid_scanner(app, db_path, timings, clock);
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "unknown error";
    }
    if (thrown) {
      platform::log_err(fmt::format("[BOT] Проход сканера прерван ошибкой: {}", *thrown));
      outcome = Error{*thrown};
    }
    // A new exchange starts at once, with nothing the old one met.
    if (current_exchange(*state) != before) continue;
    // An exchange that cannot be reached is asked again less and less often,
    // so an offline start does not knock every few seconds for hours.
    std::int64_t pause = timings.pass_pause.count();
    if (!outcome) {
      unreachable_passes = std::min(unreachable_passes + 1, 30);
      pause = backoff.pause_ms(unreachable_passes);
      platform::log_err(fmt::format("[BOT] Биржа недоступна: {}; повтор через {:g} с", outcome.error(), pause / 1000.0));
      report_scanner_status(app, ScannerStatus{"unreachable", outcome.error(), clock.now_ms() + pause}, clock.now_ms());
    } else {
      unreachable_passes = 0;
    }
    co_await wait_before_next_pass(*state, pause, before);
  }
}

}  // namespace pellomar::market
