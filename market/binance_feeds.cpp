#include "market/binance_feeds.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "market/feed_health.hpp"
#include "market/kline_catch_up.hpp"
#include "market/signal_engine.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "net/ws_client.hpp"
#include "platform/await_on.hpp"
#include "platform/log.hpp"

namespace pellomar::market {

namespace asio = boost::asio;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string spot_stream_url(const std::string& base, const std::vector<std::string>& symbols,
                            const std::string& chart_tf) {
  const std::string chart = net::percent_encode(chart_tf);
  std::string names;
  for (const auto& symbol : symbols) {
    const std::string s = net::percent_encode(lower_ascii(symbol));
    if (!names.empty()) names += '/';
    names += s + "@kline_" + chart + '/' + s + "@kline_" + kSignalTimeframe;
  }
  return trim_base(base) + "/stream?streams=" + names;
}

std::string futures_kline_url(const std::string& base, const std::string& symbol, const std::string& tf, int limit) {
  return trim_base(base) + "/fapi/v1/klines?symbol=" + net::percent_encode(symbol) +
         "&interval=" + net::percent_encode(tf) + "&limit=" + std::to_string(limit);
}

namespace {

// The two stream names of each symbol, as the combined stream's address has them.
nlohmann::json stream_names(const std::vector<std::string>& symbols, const std::string& chart_tf) {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& symbol : symbols) {
    const std::string s = lower_ascii(symbol);
    names.push_back(s + "@kline_" + chart_tf);
    names.push_back(s + "@kline_" + kSignalTimeframe);
  }
  return names;
}

}  // namespace

std::string spot_subscription_frame(const std::string& method, const std::vector<std::string>& symbols,
                                    const std::string& chart_tf, int id) {
  return nlohmann::json{{"method", method}, {"params", stream_names(symbols, chart_tf)}, {"id", id}}.dump();
}

asio::awaitable<FeedResult> run_spot_ws(FeedInputs in, SpotCover* cover) {
  const std::vector<std::string> symbols = followed_symbols(in);
  if (symbols.empty()) co_return FeedResult{};
  const auto& settings = in.app->settings();
  auto opened = co_await net::WsConnection::connect(spot_stream_url(settings.binance_spot_ws, symbols, in.chart_tf),
                                                    feed_ws_options(in));
  if (!opened.connection) co_return connect_failure(opened.error, opened.reason, opened.http_status);
  std::shared_ptr<net::WsConnection> ws = std::move(opened.connection);
  // The poll leaves the coins to the stream from here on: a price it
  // brought after the catch-up below would be older than the catch-up's.
  if (cover) cover->stream_back();
  // Coins that come and go move on this socket; a failed send shows in the
  // reader as a broken stream.
  const AttachedStream attached(
      in.followed, [weak = std::weak_ptr(ws), chart_tf = in.chart_tf, id = std::make_shared<int>(0)](
                       std::vector<std::string> added, std::vector<std::string> removed) -> asio::awaitable<void> {
        std::vector<std::string> frames;
        if (!removed.empty()) frames.push_back(spot_subscription_frame("UNSUBSCRIBE", removed, chart_tf, ++*id));
        if (!added.empty()) frames.push_back(spot_subscription_frame("SUBSCRIBE", added, chart_tf, ++*id));
        for (auto& frame : frames) {
          auto live = weak.lock();
          if (!live) co_return;
          if (!(co_await live->send_text(std::move(frame))).empty()) co_return;
        }
      });
  // The stream sends only the running minute: what a drop lost comes by REST,
  // from the minutes kept when it broke.
  StreamCatchUp catching(in, KlineSource::BinanceSpot, symbols);
  co_await catching.first();
  const std::function<asio::awaitable<void>()> retry = [&catching] { return catching.again(); };
  const std::function<void(const std::string&)> on_text = [&in, &catching](const std::string& text) {
    auto kline = parse_binance_stream_message(text);
    if (!kline) return;
    const bool is_chart = kline->interval == in.chart_tf;
    const bool is_signal = kline->interval == in.signal_tf;
    if (catching.older_than_caught_up(*kline, is_chart, is_signal)) return;
    deliver_kline(in, *kline, is_chart, is_signal, is_chart && page_visible(*in.app));
  };
  co_return co_await read_stream(*ws, in, FeedHealth::Feed::Spot, on_text, retry);
}

namespace {

// The closed minute and the running one: polled every few seconds, a minute
// that ends between two cycles is otherwise never seen with its final high
// and low.
constexpr int kMinuteCandles = 2;

// The minutes to ask for: from the newest one kept on, one spare for the
// exchange's clock, at least the last two. A cycle can span more than a
// minute (hanging requests, many coins, the inactive pause), and a minute
// that closed meanwhile would keep the partial candle seen before.
int minutes_to_ask(const FeedInputs& in, const std::string& symbol) {
  AppState* state = in.app->state();
  const std::optional<std::int64_t> last = state ? last_minute(*state, symbol) : std::nullopt;
  if (!last) return kMinuteCandles;
  const std::int64_t since = (in.clock->now_ms() - *last) / 60'000 + 2;
  return static_cast<int>(std::clamp<std::int64_t>(since, kMinuteCandles, kCandleHistoryLimit));
}

// One poll request's klines, or what it met instead.
using PollReply = Result<std::vector<Kline>>;

}  // namespace

asio::awaitable<FeedResult> run_futures_rest(FeedInputs in, SpotCover* cover) {
  if (followed_symbols(in).empty() && !in.followed && !cover) co_return FeedResult{};
  const auto& settings = in.app->settings();
  std::string error;
  // Without TLS trust every request fails: said like any other failure.
  auto client = net::HttpClient::create(net::client_options(settings), error);
  std::string last_failure;  // the client's text, with the address: for the log only
  auto fetch = [&](const std::string& symbol, const std::string& tf, int limit) -> asio::awaitable<PollReply> {
    if (!client) co_return Error{error};
    net::HttpRequest request;
    const std::string url = futures_kline_url(settings.binance_futures_rest, symbol, tf, limit);
    request.url = url;
    request.timeout = in.timings.request_timeout;
    auto result = co_await client->send(std::move(request));
    if (!result) {
      last_failure = result.error.text;
      co_return Error{request_failure_reason(result.error)};
    }
    last_failure = url;
    auto klines = parse_futures_klines_reply(result.response->body, symbol, static_cast<std::size_t>(limit));
    if (klines.empty()) co_return Error{unreadable_answer(result.response->status)};
    co_return klines;
  };
  // A few failed requests in a row say the exchange is out of reach: with
  // hanging requests, waiting for a whole cycle of them takes minutes.
  int failed_in_row = 0;
  // Coins whose minutes are known to be whole since the poll started, or
  // since their last failed request: the others catch up first (a poll
  // reply holds only the last two minutes).
  std::set<std::string> caught_up;
  for (;;) {
    if (take_restart(*in.app)) co_return FeedResult{};
    const bool active = in.app->state() && in.app->state()->window_active.load();
    const auto pause = active ? in.timings.poll_pause_active : in.timings.poll_pause_inactive;
    auto note = [&](const PollReply& reply) {
      if (reply) {
        failed_in_row = 0;
        if (in.health) in.health->up(FeedHealth::Feed::Futures);
      } else if (++failed_in_row == in.timings.poll_failures_down) {
        platform::log_err(fmt::format("[BOT] Futures REST: {} ({})", reply.error(), last_failure));
        if (in.health) in.health->down(FeedHealth::Feed::Futures, reply.error(), pause.count());
      }
    };
    // While the spot stream is down its coins are polled too.
    std::vector<std::string> symbols = followed_symbols(in);
    const std::vector<std::string> covered = cover ? cover->coins() : std::vector<std::string>{};
    const std::set<std::string> own(symbols.begin(), symbols.end());
    if (cover && cover->down) symbols.insert(symbols.end(), covered.begin(), covered.end());
    else
      for (const auto& s : covered) caught_up.erase(s);  // the stream has them: caught up when it drops
    if (symbols.empty()) {
      // Nothing of its own (the stream delivers again): no failure of the
      // poll stands in the way of the pass being connected.
      failed_in_row = 0;
      if (in.health) in.health->up(FeedHealth::Feed::Futures);
    }
    for (const auto& symbol : symbols) {
      // Looked at before every request, not once a cycle: a cycle over many
      // coins is long, and a new timeframe or exchange must not wait for it.
      if (take_restart(*in.app)) co_return FeedResult{};
      // A stream coin is the stream's again as soon as it is back, and what
      // was asked for before that is older than what the stream has sent.
      const bool covering = !own.contains(symbol);
      if (covering && !cover->down) {
        caught_up.erase(symbol);
        continue;
      }
      const std::uint64_t returns = cover ? cover->returns : 0;
      const std::function<bool()> current = [&, covering, returns] {
        return !covering || (cover->down && cover->returns == returns);
      };
      if (!caught_up.contains(symbol)) {
        // (No co_await inside braces: g++ 12 miscompiles it.)
        const std::vector<std::string> one(1, symbol);
        const Result<void> whole = co_await catch_up(in, KlineSource::BinanceFutures, one, current);
        // Not before the gap is filled: the last two minutes would move the
        // newest minute kept past it, and the gap would stay for good.
        if (!whole) {
          note(PollReply{whole.failure()});
          continue;
        }
        caught_up.insert(symbol);
      }
      if (!current()) continue;
      // Which timeframe a reply belongs to comes from the request, not the reply.
      auto chart = co_await fetch(symbol, in.chart_tf, 1);
      note(chart);
      if (!chart) caught_up.erase(symbol);
      if (chart && current())
        deliver_kline(in, chart->back(), true, false, active && in.app->window_shown(config::kMainWindow));
      if (take_restart(*in.app)) co_return FeedResult{};
      auto signal = co_await fetch(symbol, in.signal_tf, minutes_to_ask(in, symbol));
      note(signal);
      if (!signal) caught_up.erase(symbol);
      if (signal && current()) {
        // Minutes before the last two are corrections, as a catch-up's are:
        // folded in, no signal raised on them.
        const auto live = signal->end() - std::min<std::ptrdiff_t>(std::ssize(*signal), kMinuteCandles);
        std::vector<SimpleCandle> older;
        for (auto k = signal->begin(); k != live; ++k) older.push_back(k->candle());
        if (!older.empty() && in.app->state()) fold_minutes(*in.app->state(), symbol, older);
        for (auto k = live; k != signal->end(); ++k) {
          k->closed = false;
          deliver_kline(in, *k, false, true, false);
        }
      }
    }
    co_await sleep_for_ms(pause.count());
  }
}

namespace {

// The spot stream beside the poll: a stream that cannot connect, goes stale
// or is closed on it is tried again at growing pauses, said meanwhile, and
// its coins are polled until it is open again. Ends with the stream's
// normal end or a restart request.
asio::awaitable<FeedResult> run_spot_beside_poll(FeedInputs in, SpotCover& cover) {
  int failures = 0;
  for (;;) {
    FeedResult result = co_await run_spot_ws(in, &cover);
    if (result.ok()) co_return result;
    // A stream that delivered counts afresh: a blip after hours of prices is
    // the first failure, not the tenth of the day.
    failures = result.delivered ? 1 : failures + 1;
    cover.down = true;
    const std::int64_t pause = in.retry.pause_ms(failures);
    platform::log_err(fmt::format("[BOT] Spot WS поток: {}; повтор через {:g} с", *result.error, pause / 1000.0));
    if (in.health) in.health->down(FeedHealth::Feed::Spot, result.shown(), pause);
    if (co_await wait_unless_restart(*in.app, pause)) co_return FeedResult{};
  }
}

asio::awaitable<RaceOutcome> race_both(FeedInputs spot, FeedInputs futures) {
  using namespace asio::experimental::awaitable_operators;
  // Down until the stream is open: a port that is blocked may take the
  // whole connect time-out to say so.
  SpotCover cover;
  cover.symbols = spot.symbols;
  cover.followed = spot.followed;
  auto first = co_await (run_spot_beside_poll(std::move(spot), cover) || run_futures_rest(std::move(futures), &cover));
  if (first.index() == 0) co_return RaceOutcome{RaceOutcome::Feed::Spot, std::get<0>(std::move(first))};
  co_return RaceOutcome{RaceOutcome::Feed::Futures, std::get<1>(std::move(first))};
}

}  // namespace

asio::awaitable<RaceOutcome> run_binance_race(FeedInputs spot, FeedInputs futures) {
  if (spot.symbols.empty()) {
    // (No co_await inside braces: g++ 12 miscompiles it.)
    FeedResult alone = co_await run_futures_rest(std::move(futures));
    co_return RaceOutcome{RaceOutcome::Feed::Futures, std::move(alone)};
  }
  // Connected once both deliver, not when the first of them does. The poll
  // runs beside the stream even without coins of its own: it takes the
  // stream's coins over while the stream is down.
  if (spot.health) spot.health->expect(FeedHealth::Feed::Spot);
  if (futures.health && !futures.symbols.empty()) futures.health->expect(FeedHealth::Feed::Futures);
  // The feed that ends first cancels the other from its own completion. On the
  // runtime's many threads the other feed could be running at that moment, and
  // cancellation is not safe across threads, so both feeds share one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await platform::await_on(strand, race_both(std::move(spot), std::move(futures)));
}

}  // namespace pellomar::market
