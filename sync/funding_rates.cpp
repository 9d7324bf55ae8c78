#include "sync/funding_rates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {

using nlohmann::json;

std::map<std::string, std::vector<std::int64_t>> undecided_funding(const std::vector<json>& funding) {
  struct Sums {
    double paid = 0, received = 0;
  };
  std::map<std::pair<std::string, std::int64_t>, Sums> at;
  for (const auto& row : funding) {
    std::string symbol = fields::text(row, "symbol", "");
    if (symbol.empty()) continue;
    const double amount = fields::decimal(row, "income");
    auto& sums = at[{std::move(symbol), fields::integer(row, "time")}];
    (amount < 0 ? sums.paid : sums.received) += std::fabs(amount);
  }
  std::map<std::string, std::vector<std::int64_t>> out;
  for (const auto& [key, sums] : at)
    if (sums.paid > 0 && sums.received > 0 &&
        std::fabs(sums.paid - sums.received) <= 1e-9 * std::max(sums.paid, sums.received))
      out[key.first].push_back(key.second);
  return out;
}

boost::asio::awaitable<Result<FundingRates>> binance_funding_rates(const BinanceSource& source,
                                                                   const std::vector<json>& funding) {
  FundingRates rates;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto& [symbol, instants] : undecided_funding(funding)) {
    // The instants are in order; one request reads on from the first one
    // not yet answered.
    auto& known = rates[symbol];
    const std::int64_t last = instants.back() < kMax - kFundingTimeSlackMs ? instants.back() + kFundingTimeSlackMs : kMax;
    std::int64_t from = instants.front() > kMin + kFundingTimeSlackMs ? instants.front() - kFundingTimeSlackMs : kMin;
    while (from <= last) {
      if (source.pause_ms > 0) co_await sleep_for_ms(source.pause_ms);
      const std::string url = fmt::format("{}/fapi/v1/fundingRate?symbol={}&startTime={}&endTime={}&limit={}",
                                          source.host, symbol, from, last, kFundingRatesPerRequest);
      auto reply = co_await source.client.get(url);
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
        known[time] = fields::decimal(row, "fundingRate");
        latest = std::max(latest, time);
      }
      if (page.size() < kFundingRatesPerRequest || latest == kMin || latest >= last) break;
      from = latest + 1;
    }
  }
  co_return rates;
}

}  // namespace pellomar::sync
