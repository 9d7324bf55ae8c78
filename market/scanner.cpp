#include "market/scanner.hpp"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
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
#include "market/followed_coins.hpp"
#include "market/scanner_status.hpp"
#include "market/sound_commands.hpp"
#include "net/http_client.hpp"
#include "platform/await_on.hpp"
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
  if (!result) {
    platform::log_err("[BOT] Запрос тикеров не удался: " + result.error.text);
    co_return Error{request_failure_reason(result.error)};
  }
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

// The coins of one ticker read: all of them in selection order and, on
// Binance, which trade on spot and which do not. `above`: those that reach
// the minimum itself; the others only reach the floor a followed coin may
// sink to before it leaves.
struct Selection {
  std::vector<std::string> all, spot, futures;
  std::set<std::string> above;

  // Only the coins `keep` says, in the same order.
  Selection only(const std::function<bool(const std::string&)>& keep) const {
    Selection out;
    auto copy = [&](const std::vector<std::string>& from, std::vector<std::string>& to) {
      for (const auto& c : from)
        if (keep(c)) to.push_back(c);
    };
    copy(all, out.all);
    copy(spot, out.spot);
    copy(futures, out.futures);
    for (const auto& c : above)
      if (keep(c)) out.above.insert(c);
    return out;
  }
};

// A followed coin leaves below this share of the minimum at once, or after
// this many reads in a row below the minimum: a coin hovering at the minimum
// must not come and go with every read.
constexpr double kLeaveFloor = 0.9;
constexpr int kReadsBelowToLeave = 2;

std::set<std::string> symbol_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Reads the tickers of the exchange (Bybit when `bybit`) and selects the
// coins down to the floor, or says what the requests met.
asio::awaitable<Result<Selection>> read_selection(AppHandle& app, const net::HttpClient& client, bool bybit,
                                                  const BotParams& params, const ScannerTimings& t) {
  const auto& settings = app.settings();
  const double floor = params.min_volume_usd * kLeaveFloor;
  if (bybit) {
    auto reply = co_await fetch(client, trim_base(settings.bybit_rest) + "/v5/market/tickers?category=linear",
                                t.ticker_timeout);
    if (!reply) co_return reply.failure();
    auto selected = select_bybit(reply->body, floor);
    if (!selected) co_return unreadable(*reply);
    auto above = select_bybit(reply->body, params.min_volume_usd);
    co_return Selection{std::move(*selected), {}, {}, symbol_set(*above)};
  }
  auto futures_reply =
      co_await fetch(client, trim_base(settings.binance_futures_rest) + "/fapi/v1/ticker/24hr", t.ticker_timeout);
  if (!futures_reply) co_return futures_reply.failure();
  auto futures = parse_binance_tickers(futures_reply->body);
  if (!futures) co_return unreadable(*futures_reply);
  const auto selected = select_binance(*futures, floor);
  if (selected.empty()) co_return Selection{};
  auto spot_reply =
      co_await fetch(client, trim_base(settings.binance_spot_rest) + "/api/v3/ticker/24hr", t.ticker_timeout);
  if (!spot_reply) co_return spot_reply.failure();
  auto spot = parse_binance_tickers(spot_reply->body);
  auto split = split_by_spot(selected, spot ? *spot : std::vector<BinanceTicker>{});
  co_return Selection{std::move(split.all), std::move(split.spot), std::move(split.futures),
                      symbol_set(select_binance(*futures, params.min_volume_usd))};
}

// The coins a pass's feeds follow, changed while they run.
struct Followed {
  FollowedCoins all, spot, futures;
};

// While the feeds run, the tickers are read again every so often: a new
// listing or a pump above the threshold (and a coin fallen below it) must
// reach the screener within the session. A coin joins at the minimum and
// leaves below the floor or after a few reads below the minimum. A change is
// announced and moved onto the running feeds (subscriptions on the open
// socket, the poll's list); the watch ends, for a new pass, only when the
// shape of the feeds must change (Binance spot coins where there were none,
// or none left) or the exchange was changed meanwhile. An answer that does
// not come, or selects nothing, keeps the coins.
asio::awaitable<void> watch_selection(AppHandle& app, AppState& state, const std::string& exchange,
                                      const net::HttpClient& client, bool bybit, const BotParams& params,
                                      Selection followed, Followed& feeds, const ScannerTimings& t) {
  std::map<std::string, int> reads_below;
  for (;;) {
    co_await sleep_for_ms(t.reselect_every.count());
    auto read = co_await read_selection(app, client, bybit, params, t);
    if (!read || read->all.empty()) continue;
    const std::set<std::string> was = symbol_set(followed.all);
    for (auto it = reads_below.begin(); it != reads_below.end();)
      it = was.contains(it->first) ? std::next(it) : reads_below.erase(it);
    std::set<std::string> kept;
    for (const auto& coin : read->all) {
      if (read->above.contains(coin)) {
        reads_below.erase(coin);
        kept.insert(coin);
      } else if (was.contains(coin) && ++reads_below[coin] < kReadsBelowToLeave) {
        kept.insert(coin);
      }
    }
    Selection now = read->only([&](const std::string& coin) { return kept.contains(coin); });
    if (now.all.empty()) continue;
    if (now.all == followed.all && now.spot == followed.spot) continue;
    if (symbol_set(now.all) == was && symbol_set(now.spot) == symbol_set(followed.spot)) {
      followed = std::move(now);  // the same coins in another order: nothing moves
      continue;
    }
    platform::log_out(fmt::format("[BOT] Список монет изменился ({} -> {})", followed.all.size(), now.all.size()));
    if (!bybit && followed.spot.empty() != now.spot.empty()) co_return;
    if (!announce(app, state, exchange, now.all)) co_return;
    co_await feeds.all.replace(now.all);
    co_await feeds.spot.replace(now.spot);
    co_await feeds.futures.replace(now.futures);
    followed = std::move(now);
  }
}

asio::awaitable<PassOutcome> one_pass(AppHandle& app, AppState& state, const std::string& exchange,
                                      const net::HttpClient& client, const BotParams& params, FeedInputs feed,
                                      const ScannerTimings& t) {
  const bool bybit = exchange == "bybit";
  platform::log_out(bybit ? "[BOT] Запуск Bybit сканера..." : "[BOT] Запуск Binance сканера...");
  auto read = co_await read_selection(app, client, bybit, params, t);
  if (!read) co_return read.failure();
  // A pass follows what reaches the minimum; the floor only keeps coins, also
  // those the last pass followed (a reconnect is no reason to lose a coin).
  // The list is this exchange's: a change of exchange clears it.
  const std::set<std::string> was = symbol_set(*state.top_coins.lock());
  const Selection at_minimum =
      read->only([&](const std::string& coin) { return read->above.contains(coin) || was.contains(coin); });
  const Selection* selection = &at_minimum;
  if (selection->all.empty()) {
    report_reached(app, *feed.clock);
    co_return PassOutcome{};
  }
  if (!announce(app, state, exchange, selection->all)) co_return PassOutcome{};

  FeedHealth health(app, *feed.clock);
  feed.health = &health;
  Followed followed{FollowedCoins(selection->all), FollowedCoins(selection->spot), FollowedCoins(selection->futures)};
  auto run_feeds = [&]() -> asio::awaitable<PassOutcome> {
    if (bybit) {
      health.expect(FeedHealth::Feed::Bybit);
      FeedInputs in = feed;
      in.symbols = selection->all;
      in.followed = &followed.all;
      FeedResult result = co_await run_bybit_ws(std::move(in));
      if (result.ok()) co_return PassOutcome{};
      platform::log_out("[BOT] Bybit WS поток завершился с ошибкой: " + quoted_debug(*result.error));
      // The stream cannot be had: the pass failed like a ticker request would.
      PassOutcome failed = Error{result.shown()};
      failed.delivered = result.delivered;
      co_return failed;
    }
    FeedInputs spot_feed = feed;
    spot_feed.symbols = selection->spot;
    spot_feed.followed = &followed.spot;
    FeedInputs futures_feed = feed;
    futures_feed.symbols = selection->futures;
    futures_feed.followed = &followed.futures;
    RaceOutcome outcome = co_await run_binance_race(std::move(spot_feed), std::move(futures_feed));
    platform::log_out(std::string(outcome.winner == RaceOutcome::Feed::Spot ? "[BOT] Spot WS поток завершился: "
                                                                            : "[BOT] Futures REST поток завершился: ") +
                      describe_result(outcome.result));
    if (!outcome.result.ok()) co_return Error{outcome.result.shown()};
    co_return PassOutcome{};
  };
  using namespace asio::experimental::awaitable_operators;
  // The two end each other from their completions: one strand, as the race's feeds.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto both = [&]() -> asio::awaitable<std::variant<PassOutcome, std::monostate>> {
    co_return co_await (run_feeds() ||
                        watch_selection(app, state, exchange, client, bybit, params, *selection, followed, t));
  };
  auto first = co_await platform::await_on(strand, both());
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  state.scanner_retry = true;  // the next pass at once, with the new coins
  co_return PassOutcome{};
}

}  // namespace

asio::awaitable<PassOutcome> run_hybrid_scanner(AppHandle& app, std::filesystem::path db_path, ScannerTimings timings,
                                                const platform::Clock& clock) {
  AppState* state = app.state();
  if (!state) co_return PassOutcome{};
  // A restart asked for before this pass (the settings changed while the
  // scanner waited) is answered by this pass reading them: its first stream
  // must not end on it.
  *state->scanner_restart.lock() = false;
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
  co_return co_await one_pass(app, *state, exchange, *client, params, std::move(feed), timings);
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
      unreachable_passes = outcome.delivered ? 1 : std::min(unreachable_passes + 1, 30);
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
