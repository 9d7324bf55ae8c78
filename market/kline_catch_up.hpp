#pragma once
// Catching up after a reconnect: a stream sends only the running minute and
// a poll only the last two, so the minutes missed during a drop are asked of
// the exchange's REST and folded into the engine's history, and the chart's
// candles of that span go to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"
#include "platform/result.hpp"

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

// For each symbol with minutes kept: the one-minute klines from the newest
// kept minute on (at most what the history holds) are folded in as
// corrections that raise no signal, and the chart timeframe's candles of the
// same span are emitted when the page shows them. A symbol without minutes
// kept needs nothing. The first request that fails ends the catch-up (the
// exchange's REST is not answering; the next reconnect tries again), with
// the short reason of its failure.
boost::asio::awaitable<Result<void>> catch_up(const FeedInputs& in, KlineSource source,
                                              const std::vector<std::string>& symbols);

}  // namespace pellomar::market
