#pragma once
// Binance fees paid in another asset than the quote currency (BNB) are
// counted at that asset's USDT price of the fill's minute, from the public
// one-minute klines, so that no fee sum adds amounts of different assets.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/result.hpp"
#include "sync/binance_sync.hpp"
#include "sync/fill_rows.hpp"

namespace pellomar::sync {

inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kKlinesPerRequest = 1000;

// Converts every such fee of `fills` to USDT. The klines of each asset are
// read in batches: one request covers 1,000 minutes from the first minute it
// is needed for. Fails when a request fails outright or a fee's minute has
// no price; the fees are then left as they were.
boost::asio::awaitable<Result<void>> price_fees(const BinanceSource& source, FillRows& fills);

}  // namespace pellomar::sync
