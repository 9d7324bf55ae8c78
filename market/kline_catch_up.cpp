/*
 * Builds REST kline addresses for Binance spot, Binance futures and Bybit, and runs the catch-up
 * after a gap. catch_up_starts takes each coin's newest kept minute. catch_up_from fetches the
 * one-minute klines from that point, folds them into state and, when the page is visible and the
 * chart timeframe is known, emits the chart candles. A coin leaves `left` only once it is done, so
 * a failure leaves the rest for a later try. StreamCatchUp keeps that list between tries, spaces
 * the tries with a steady-clock deadline, and records the newest candles it handed on so that
 * older stream messages can be dropped.
 */
#include "market/kline_catch_up.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "market/bybit_feed.hpp"
#include "market/signal_engine.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/log.hpp"

namespace pellomar::market {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// The length of a chart timeframe; a text Binance does not know is not asked
// for, one Bybit does not know is its hour (as its stream maps it).
std::optional<std::int64_t> timeframe_ms(std::string_view tf, KlineSource source) {
  // Unknown names give Bybit its one-hour span; for Binance they give none, which turns chart
  // emission off.
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 9> spans{{
      {"1m", kMinuteMs}, {"5m", 5 * kMinuteMs}, {"15m", 15 * kMinuteMs}, {"30m", 30 * kMinuteMs},
      {"1h", 60 * kMinuteMs}, {"2h", 120 * kMinuteMs}, {"4h", 240 * kMinuteMs}, {"1d", 1440 * kMinuteMs},
      {"1w", 7 * 1440 * kMinuteMs},
  }};
  for (const auto& [name, ms] : spans)
    if (name == tf) return ms;
  if (source == KlineSource::Bybit) return 60 * kMinuteMs;
  return std::nullopt;
}

bool older_than(const std::optional<SimpleCandle>& newest, const SimpleCandle& kline) {
  if (!newest) return false;
  // The same open time with equal volume is not older, and without a record nothing is older.
  return kline.time < newest->time || (kline.time == newest->time && kline.volume < newest->volume);
}

std::vector<Kline> parse(KlineSource source, const std::string& body, const std::string& symbol, std::size_t most) {
  return source == KlineSource::Bybit ? parse_bybit_klines_reply(body, symbol, most)
                                      : parse_futures_klines_reply(body, symbol, most);
}

}  // namespace

std::string klines_url(const config::Settings& settings, KlineSource source, const std::string& symbol,
                       const std::string& tf, std::optional<std::int64_t> since_ms, int limit) {
  const std::string since = since_ms ? std::to_string(*since_ms) : std::string();
  if (source == KlineSource::Bybit) {
    return trim_base(settings.bybit_rest) + "/v5/market/kline?category=linear&symbol=" + net::percent_encode(symbol) +
           "&interval=" + net::percent_encode(bybit_interval(tf)) + (since_ms ? "&start=" + since : "") +
           "&limit=" + std::to_string(limit);
  }
  const bool spot = source == KlineSource::BinanceSpot;
  return trim_base(spot ? settings.binance_spot_rest : settings.binance_futures_rest) +
         (spot ? "/api/v3/klines" : "/fapi/v1/klines") + "?symbol=" + net::percent_encode(symbol) +
         "&interval=" + net::percent_encode(tf) + (since_ms ? "&startTime=" + since : "") +
         "&limit=" + std::to_string(limit);
}

CatchUpStarts catch_up_starts(AppState& state, const std::vector<std::string>& symbols) {
  CatchUpStarts out;
  // Coins with no kept minute are skipped.
  for (const auto& symbol : symbols)
    if (const auto last = last_minute(state, symbol)) out.emplace_back(symbol, *last);
  return out;
}

asio::awaitable<Result<void>> catch_up(const FeedInputs& in, KlineSource source,
                                       const std::vector<std::string>& symbols,
                                       const std::function<bool()>& current) {
  AppState* state = in.app->state();
  if (!state) co_return Result<void>{};
  CatchUpStarts left = catch_up_starts(*state, symbols);
  co_return co_await catch_up_from(in, source, left, current);
}

asio::awaitable<Result<void>> catch_up_from(const FeedInputs& in, KlineSource source, CatchUpStarts& left,
                                            const std::function<bool()>& current, CaughtUp* newest) {
  AppState* state = in.app->state();
  // An empty list returns before any HTTP client is made.
  if (!state || left.empty()) co_return Result<void>{};
  const auto& settings = in.app->settings();
  std::string error;
  auto client = net::HttpClient::create(net::client_options(settings), error);
  if (!client) co_return Error{error};
  // This one limit serves as the request size, the parse cap and the span of the too-old test
  // below.
  constexpr int kMost = static_cast<int>(kCandleHistoryLimit);
  auto fetch = [&](const std::string& symbol, const std::string& tf, std::optional<std::int64_t> since)
      -> asio::awaitable<Result<std::vector<Kline>>> {
    net::HttpRequest request;
    const std::string url = klines_url(settings, source, symbol, tf, since, kMost);
    request.url = url;
    request.timeout = in.timings.request_timeout;
    auto result = co_await client->send(std::move(request));
    if (!result) {
      // The log gets the client's text, which includes the address; the caller gets only the short
      // reason.
      platform::log_err("[BOT] Догрузка свечей: " + result.error.text);
      co_return Error{request_failure_reason(result.error)};
    }
    auto klines = parse(source, result.response->body, symbol, kMost);
    // An answer that parses to no klines counts as unreadable and is reported with its HTTP
    // status.
    if (klines.empty()) {
      platform::log_err(fmt::format("[BOT] Догрузка свечей: {} ({})", unreadable_answer(result.response->status), url));
      co_return Error{unreadable_answer(result.response->status)};
    }
    co_return klines;
  };
  const auto chart_ms = timeframe_ms(in.chart_tf, source);
  while (!left.empty()) {
    const std::string symbol = left.front().first;
    const std::optional<std::int64_t> last = left.front().second;
    // Missed for longer than the history holds: the newest minutes are the
    // history, the older ones would be pushed out at once.
    const bool too_old = in.clock->now_ms() - *last >= kMost * kMinuteMs;
    const std::optional<std::int64_t> since = too_old ? std::nullopt : last;
    // Dropped once another source has the coin: what it sent is newer.
    auto dropped = [&] {
      // Without `current`, nothing is ever dropped. When it says no, every coin still left is
      // cleared, not only this one, and the run ends with success.
      if (!current || current()) return false;
      left.clear();
      return true;
    };
    auto minutes = co_await fetch(symbol, in.signal_tf, since);
    // The coin stays at the front of `left`, so the next try starts again with it.
    if (!minutes) co_return minutes.failure();
    if (dropped()) co_return Result<void>{};
    std::vector<SimpleCandle> candles;
    for (const Kline& k : *minutes)
      if (has_prices(k.candle())) candles.push_back(k.candle());
    fold_minutes(*state, symbol, candles);
    if (newest && !candles.empty()) (*newest)[symbol].minute = candles.back();

    if (chart_ms && page_visible(*in.app)) {
      // When the chart and signal timeframes match, the minute klines already fetched serve as the
      // chart candles.
      Result<std::vector<Kline>> chart = std::move(minutes);
      if (in.chart_tf != in.signal_tf) {
        // From the chart candle that holds the last minute kept on.
        const std::optional<std::int64_t> chart_since =
            since ? std::optional<std::int64_t>(*since - *chart_ms + 1) : std::nullopt;
        chart = co_await fetch(symbol, in.chart_tf, chart_since);
        if (!chart) co_return chart.failure();
        if (dropped()) co_return Result<void>{};
      }
      // The chart entry in `newest` ends as the last priced candle emitted.
      for (const Kline& k : *chart) {
        if (!has_prices(k.candle())) continue;
        in.app->emit("bot_kline_update", kline_update_payload(k));
        if (newest) (*newest)[symbol].chart = k.candle();
      }
    }
    // A coin is removed only after both of its fetches succeeded.
    left.erase(left.begin());
  }
  co_return Result<void>{};
}

StreamCatchUp::StreamCatchUp(const FeedInputs& in, KlineSource source, const std::vector<std::string>& symbols)
    : in_(in), source_(source) {
  // The starts are fixed here, so minutes the stream delivers later do not move them past the gap.
  // Without state, `left_` stays empty and every try does nothing.
  if (AppState* state = in.app->state()) left_ = catch_up_starts(*state, symbols);
}

asio::awaitable<void> StreamCatchUp::first() {
  // The next-try deadline is set before the attempt. The result is ignored: whatever is not done
  // stays in `left_` for again().
  next_try_ = in_.clock->steady_ms() + in_.timings.catch_up_retry.count();
  (void)co_await catch_up_from(in_, source_, left_, {}, &newest_);
}

bool StreamCatchUp::older_than_caught_up(const Kline& kline, bool is_chart, bool is_signal) {
  auto it = newest_.find(kline.symbol);
  if (it == newest_.end()) return false;
  const SimpleCandle candle = kline.candle();
  // A message older than the record for a role it plays is held back, and the record is kept.
  if ((is_signal && older_than(it->second.minute, candle)) || (is_chart && older_than(it->second.chart, candle)))
    return true;
  // Otherwise the stream has reached the catch-up for that role, so the record is cleared and
  // later messages are not compared. The entry goes once both records are gone.
  if (is_signal) it->second.minute.reset();
  if (is_chart) it->second.chart.reset();
  if (!it->second.minute && !it->second.chart) newest_.erase(it);
  return false;
}

asio::awaitable<void> StreamCatchUp::again() {
  // Returns at once when every coin is done or the deadline has not yet passed.
  if (left_.empty() || in_.clock->steady_ms() < next_try_) co_return;
  co_await first();
}

}  // namespace pellomar::market
