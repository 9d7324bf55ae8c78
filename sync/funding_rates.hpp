#pragma once
// Binance's public funding-rate history, read only for the funding instants
// at which a hedge-mode long and short were both charged: the rate's sign
// says which of the two paid then.
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "sync/aggregation.hpp"
#include "sync/binance_sync.hpp"

namespace pellomar::sync {

inline constexpr std::size_t kFundingRatesPerRequest = 1000;

// The instants of `funding` (FUNDING_FEE income rows) that hold a payment
// and a receipt in one symbol, by symbol.
std::map<std::string, std::vector<std::int64_t>> paired_funding(const std::vector<nlohmann::json>& funding);

// The rates of those instants, from /fapi/v1/fundingRate, 1,000 instants a
// request. Fails when a request fails outright or the exchange refuses it.
boost::asio::awaitable<Result<FundingRates>> binance_funding_rates(const BinanceSource& source,
                                                                   const std::vector<nlohmann::json>& funding);

}  // namespace pellomar::sync
