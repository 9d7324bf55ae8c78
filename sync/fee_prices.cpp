/*
 * Prices non-quote fees in USDT, all or nothing. It gathers each fee asset's distinct fill
 * minutes, requests that asset's one-minute klines in pages of up to 1,000 minutes, and keeps each
 * kline's open price by open time. Every fee's minute is then checked for a price before any fee
 * is changed, so a failed request, an unreadable reply or a missing price leaves `fills`
 * untouched.
 */
#include "sync/fee_prices.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "sync/exchange_client.hpp"
#include "sync/journal_replace.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;

// Integer division truncates toward zero, so a negative time rounds up first; for example, -1
// gives 0, which is above -1, so the result is -60000.
std::int64_t minute_of(std::int64_t time) {
  const std::int64_t m = time / kMinuteMs * kMinuteMs;
  return m > time ? m - kMinuteMs : m;  // times before 1970 round down too
}

// The open price of each one-minute kline of a page, by its open time.
void read_klines(const json& page, std::map<std::int64_t, double>& prices) {
  if (!page.is_array()) return;  // an error object: no prices from it
  for (const auto& k : page) {
    if (!k.is_array() || k.size() < 2) continue;
    const std::int64_t open_time = fields::integer(&k[0]);
    const double price = fields::decimal(&k[1]);
    // A zero or unreadable price is not stored, so that minute fails the check below instead of
    // zeroing a fee.
    if (price > 0) prices[open_time] = price;
  }
}

}  // namespace

boost::asio::awaitable<Result<void>> price_fees(const BinanceSource& source, FillRows& fills) {
  std::map<std::uint32_t, std::set<std::int64_t>> minutes;  // by asset
  for (const auto& row : fills.rows())
    if (row.fee_asset != 0 && row.fee != 0) minutes[row.fee_asset].insert(minute_of(row.time));
  if (minutes.empty()) co_return Result<void>();

  std::map<std::uint32_t, std::map<std::int64_t, double>> prices;
  for (const auto& [asset, needed] : minutes) {
    auto& known = prices[asset];
    for (auto it = needed.begin(); it != needed.end();) {
      const std::int64_t first = *it;
      // For example, with minutes needed at 0, 30 and 1,200 minutes, the first page spans minutes
      // 0 to 999, and upper_bound moves to minute 1,200 for the next request.
      const std::int64_t last = first + (kKlinesPerRequest - 1) * kMinuteMs;
      const std::string url = fmt::format("{}/fapi/v1/klines?symbol={}USDT&interval=1m&startTime={}&endTime={}&limit={}",
                                          source.host, fills.fee_asset(asset), first, last, kKlinesPerRequest);
      auto reply = co_await binance_public_get(source, url, binance_weight("/fapi/v1/klines", kKlinesPerRequest));
      if (!reply) co_return Error{std::move(reply.error.text)};
      std::string unread;
      auto read = public_reply_json(reply.response->body, unread);
      if (!read) co_return Error{std::move(unread)};
      const json& page = *read;
      read_klines(page, known);
      it = needed.upper_bound(last);
    }
  }
  // All or nothing: check every fee before changing one.
  for (const auto& row : fills.rows()) {
    if (row.fee_asset == 0 || row.fee == 0) continue;
    const auto& known = prices[row.fee_asset];
    if (!known.count(minute_of(row.time)))
      co_return Error{fmt::format("Binance ошибка: нет цены {} в USDT на {} для комиссии; журнал не изменён",
                                  fills.fee_asset(row.fee_asset), format_local_instant(row.time))};
  }
  for (auto& row : fills.rows()) {
    if (row.fee_asset == 0) continue;
    // A zero fee needs no price; every row is marked with asset 0, meaning the quote currency.
    if (row.fee != 0) row.fee *= prices[row.fee_asset].at(minute_of(row.time));
    row.fee_asset = 0;
  }
  co_return Result<void>();
}

}  // namespace pellomar::sync
