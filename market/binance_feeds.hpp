#pragma once
// The Binance kline feeds of a scanner pass: the spot combined stream for the
// coins that trade on spot, the futures REST poll for the others, and the race
// that runs the two until the first one ends.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"

namespace pellomar::market {

// "{base}/stream?streams=btcusdt@kline_15m/btcusdt@kline_1m/...": two streams
// per symbol, each name percent-encoded so outside text cannot reshape the
// address (ordinary symbols and timeframes are unchanged).
std::string spot_stream_url(const std::string& base, const std::vector<std::string>& symbols,
                            const std::string& chart_tf);
// "{base}/fapi/v1/klines?symbol=...&interval=...&limit=N", components encoded.
std::string futures_kline_url(const std::string& base, const std::string& symbol, const std::string& tf,
                              int limit = 1);

// Streams the spot-listed coins until the restart request, silence, the end
// of the stream or a read error (normal ends), or a failed connection.
boost::asio::awaitable<FeedResult> run_spot_ws(FeedInputs in);
// Polls the other coins, two requests per coin per cycle (the chart's
// running candle; the closed and the running minute), until the restart
// request. Always ends normally; a cycle that got no answer at all is said
// to the pass's health as the exchange out of reach.
boost::asio::awaitable<FeedResult> run_futures_rest(FeedInputs in);

struct RaceOutcome {
  enum class Feed { Spot, Futures };
  Feed winner = Feed::Spot;
  FeedResult result;
};

// Runs both feeds until the first ends and drops the other. A feed with no
// coins would end at once and end the race before the other streamed
// anything, so when one list is empty the other feed runs alone. Beside the
// poll, a spot stream that cannot connect is tried again at growing pauses
// instead of ending the race: the poll does not depend on it.
boost::asio::awaitable<RaceOutcome> run_binance_race(FeedInputs spot, FeedInputs futures);

}  // namespace pellomar::market
