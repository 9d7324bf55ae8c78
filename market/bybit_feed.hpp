#pragma once
// The Bybit kline feed of a scanner pass: one connection to the public linear
// stream, subscribed to a chart and a one-minute topic per coin.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"

namespace pellomar::market {

// Bybit's interval code of a timeframe; "60" for one it does not know.
std::string bybit_interval(std::string_view tf);

// The subscribe frames, ten coins each: chart topics first, then the
// one-minute topics unless the chart timeframe is "1m". With `op`
// "unsubscribe", the frames that end those topics.
std::vector<std::string> bybit_subscribe_frames(const std::vector<std::string>& symbols, const std::string& chart_tf,
                                                const std::string& op = "subscribe");

// Streams every coin (the pass's list, whose changes move the subscriptions
// on the open socket) until the restart request, silence, the end of the
// stream or a read error (normal ends), or a failed connection or subscription.
boost::asio::awaitable<FeedResult> run_bybit_ws(FeedInputs in);

}  // namespace pellomar::market
