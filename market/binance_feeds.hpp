#pragma once
// The Binance kline feeds of a scanner pass: the spot combined stream for the
// coins that trade on spot, the futures REST poll for the others, and the race
// that runs the two until the first one ends.
#include <cstdint>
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

// The spot stream's coins, and whether the poll must take them over because
// the stream is not delivering (shared by the two feeds of a race, on one strand).
struct SpotCover {
  std::vector<std::string> symbols;
  FollowedCoins* followed = nullptr;  // the stream's list when it may change: it wins over `symbols`
  bool down = true;
  // How often the stream took its coins back: a poll reply asked for before
  // the latest return is older than what the stream has sent since.
  std::uint64_t returns = 0;
  std::vector<std::string> coins() const { return followed ? followed->coins() : symbols; }
  void stream_back() {
    if (!down) return;
    down = false;
    ++returns;
  }
};

// A live change of the combined stream's subscriptions: {"method":
// "SUBSCRIBE" or "UNSUBSCRIBE","params":[the two names of each symbol],"id":N}.
std::string spot_subscription_frame(const std::string& method, const std::vector<std::string>& symbols,
                                    const std::string& chart_tf, int id);

// Streams the spot-listed coins until the restart request or the end of the
// stream (see read_stream), or a failed connection; once open it takes its
// coins back from `cover` (its catch-up fills what the poll carried).
boost::asio::awaitable<FeedResult> run_spot_ws(FeedInputs in, SpotCover* cover = nullptr);
// Polls the other coins (and the spot coins while `cover` says the stream is
// down; a reply for one of them that comes after the stream took it back is
// dropped), two requests per coin per cycle (the chart's running candle; the
// closed and the running minute), until the restart request. Always ends
// normally; a few failed requests in a row are said to the pass's health as
// the exchange out of reach. With no coins and no cover it ends at once.
boost::asio::awaitable<FeedResult> run_futures_rest(FeedInputs in, SpotCover* cover = nullptr);

struct RaceOutcome {
  enum class Feed { Spot, Futures };
  Feed winner = Feed::Spot;
  FeedResult result;
};

// Runs both feeds until the first ends and drops the other. Without spot
// coins the poll runs alone; otherwise the poll runs beside the stream, even
// with no coins of its own, and polls the stream's coins while it is down. A
// spot stream that fails is tried again at growing pauses instead of ending
// the race: the poll does not depend on it.
boost::asio::awaitable<RaceOutcome> run_binance_race(FeedInputs spot, FeedInputs futures);

}  // namespace pellomar::market
