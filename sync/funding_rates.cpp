/*
 * Picks, per symbol, the Binance funding instants where one hedge side paid and the other
 * received, then fetches the public funding rates around those instants. paired_funding groups
 * FUNDING_FEE income rows by symbol and keeps only instants holding both signs of amount.
 * binance_funding_rates feeds those instants into paged /fapi/v1/fundingRate requests and collects
 * each returned rate under its fundingTime in FundingRates.
 */
#include "sync/funding_rates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "sync/binance_funding_match.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {

using nlohmann::json;

std::map<std::string, std::vector<std::int64_t>> paired_funding(const std::vector<json>& funding) {
  // Symbols with an empty or missing "symbol" field are dropped here and never reach the rate
  // requests.
  std::map<std::string, std::vector<std::pair<std::int64_t, double>>> rows;
  for (const auto& row : funding) {
    std::string symbol = fields::text(row, "symbol", "");
    if (!symbol.empty()) rows[std::move(symbol)].emplace_back(fields::integer(row, "time"), fields::decimal(row, "income"));
  }
  std::map<std::string, std::vector<std::int64_t>> out;
  for (auto& [symbol, mine] : rows) {
    // Sorting by (time, amount) puts each symbol's rows in time order before funding_instants maps
    // every time to its instant, index for index.
    std::sort(mine.begin(), mine.end());
    std::vector<std::int64_t> times;
    for (const auto& [time, amount] : mine) times.push_back(time);
    const auto instants = funding_instants(times);
    for (std::size_t i = 0; i < mine.size();) {
      bool paid = false, received = false;
      std::size_t j = i;
      // Scans the run of rows sharing row i's instant; a zero amount counts as neither paid nor
      // received.
      for (; j < mine.size() && instants[j] == instants[i]; ++j) {
        if (mine[j].second < 0) paid = true;
        if (mine[j].second > 0) received = true;
      }
      if (paid && received) out[symbol].push_back(instants[i]);
      i = j;
    }
  }
  return out;
}

boost::asio::awaitable<Result<FundingRates>> binance_funding_rates(const BinanceSource& source,
                                                                   const std::vector<json>& funding) {
  FundingRates rates;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto& [symbol, instants] : paired_funding(funding)) {
    // The instants are in order; one request reads on from the first one
    // not yet answered.
    auto& known = rates[symbol];
    // Widens the window by the slack on both ends, saturating at the int64 limits instead of
    // overflowing.
    const std::int64_t last = instants.back() < kMax - kFundingTimeSlackMs ? instants.back() + kFundingTimeSlackMs : kMax;
    std::int64_t from = instants.front() > kMin + kFundingTimeSlackMs ? instants.front() - kFundingTimeSlackMs : kMin;
    // One symbol may need several pages. For example, a window holding 2,500 rates takes pages of
    // 1,000, 1,000 and 500, each starting one millisecond after the latest fundingTime already
    // read.
    while (from <= last) {
      const std::string url = fmt::format("{}/fapi/v1/fundingRate?symbol={}&startTime={}&endTime={}&limit={}",
                                          source.host, symbol, from, last, kFundingRatesPerRequest);
      auto reply = co_await binance_public_get(source, url, binance_weight("/fapi/v1/fundingRate"));
      if (!reply) co_return Error{std::move(reply.error.text)};
      std::string unread;
      auto read = public_reply_json(reply.response->body, unread);
      if (!read) co_return Error{std::move(unread)};
      const json& page = *read;
      if (!page.is_array())
        co_return Error{"Binance ошибка: " + refusal_message(page, "msg", reply.response->body.size())};
      std::int64_t latest = kMin;
      for (const auto& row : page) {
        const std::int64_t time = fields::integer(row, "fundingTime");
        // A rate seen twice simply overwrites the same map entry.
        known[time] = fields::decimal(row, "fundingRate");
        latest = std::max(latest, time);
      }
      // Stops on a short page, an empty page (latest still kMin) or once the window's end is
      // reached; otherwise from strictly advances, so the loop ends.
      if (page.size() < kFundingRatesPerRequest || latest == kMin || latest >= last) break;
      from = latest + 1;
    }
  }
  co_return rates;
}

}  // namespace pellomar::sync
