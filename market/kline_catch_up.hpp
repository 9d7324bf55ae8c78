#pragma once
// Catching up after a reconnect: a stream sends only the running minute and
// a poll only the last two, so the minutes missed during a drop are asked of
// the exchange's REST and folded into the engine's history, and the chart's
// candles of that span go to the page.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"
#include "platform/result.hpp"

namespace pellomar {
struct AppState;
}
namespace pellomar::config {
struct Settings;
}

namespace pellomar::market {

// Whose REST serves the klines of a feed's coins.
enum class KlineSource { BinanceSpot, BinanceFutures, Bybit };

// The address of up to `limit` klines of `tf` opening at or after `since_ms`
// (none: the latest `limit`), every component encoded.
std::string klines_url(const config::Settings& settings, KlineSource source, const std::string& symbol,
                       const std::string& tf, std::optional<std::int64_t> since_ms, int limit);

// The coins a catch-up has still to do, each with the minute it starts at:
// the newest minute kept when the path broke, fixed so that a stream that
// delivers meanwhile does not move it past the gap.
using CatchUpStarts = std::vector<std::pair<std::string, std::int64_t>>;
CatchUpStarts catch_up_starts(AppState& state, const std::vector<std::string>& symbols);

// The newest candle a catch-up handed on, per coin: its minute, and its
// chart candle when the page was sent any.
struct CaughtUpNewest {
  std::optional<SimpleCandle> minute, chart;
};
using CaughtUp = std::map<std::string, CaughtUpNewest>;

// For each coin of `left`: the one-minute klines from its start on (at most
// what the history holds) are folded in as corrections that raise no signal,
// the chart timeframe's candles of the same span are emitted when the page
// shows them, and the coin leaves `left`. The first request that fails ends
// it (the exchange's REST is not answering), with the short reason. An answer
// that comes when `current` says no longer is dropped (another source has
// the coin now), and the catch-up ends there. `newest`, when given, learns
// the newest candles handed on.
boost::asio::awaitable<Result<void>> catch_up_from(const FeedInputs& in, KlineSource source, CatchUpStarts& left,
                                                   const std::function<bool()>& current = {},
                                                   CaughtUp* newest = nullptr);

// The same for every coin of `symbols` with minutes kept (none kept: nothing
// to catch up), from the newest minute kept now.
boost::asio::awaitable<Result<void>> catch_up(const FeedInputs& in, KlineSource source,
                                              const std::vector<std::string>& symbols,
                                              const std::function<bool()>& current = {});

// A stream's catch-up: tried once the stream is open, then again before its
// reads (every `catch_up_retry`) while REST has not answered for every coin.
class StreamCatchUp {
 public:
  StreamCatchUp(const FeedInputs& in, KlineSource source, const std::vector<std::string>& symbols);
  boost::asio::awaitable<void> first();
  boost::asio::awaitable<void> again();
  // A stream message sent before the catch-up's answer and read after it:
  // older than what the catch-up handed on (an earlier candle, or the same
  // one with less volume: within one exchange's market a candle's volume only
  // grows), so it goes nowhere. Once the stream has caught up with a coin's
  // catch-up, nothing of it is held back.
  bool older_than_caught_up(const Kline& kline, bool is_chart, bool is_signal);

 private:
  const FeedInputs& in_;
  KlineSource source_;
  CatchUpStarts left_;
  CaughtUp newest_;
  std::int64_t next_try_ = 0;
};

}  // namespace pellomar::market
