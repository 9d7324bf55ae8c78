#pragma once
// The Binance USD-M account synchronisation: from shortly before the newest
// stored Binance exit (or 30 days back on a fresh journal) to the requested
// end, fetch realised-profit and funding income and the fills of every symbol
// involved, aggregate them into trades and replace that stretch of the
// journal with them in one transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "net/http_client.hpp"
#include "platform/sqlite.hpp"
#include "sync/key_store.hpp"

namespace pellomar {
class AppHandle;
struct AppState;
}  // namespace pellomar

namespace pellomar::sync {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kBinanceIncomeWindowMs = 30 * kDayMs;
inline constexpr std::int64_t kBinanceFillsWindowMs = 7 * kDayMs;
inline constexpr std::int64_t kBinanceFreshDepthMs = 30 * kDayMs;
inline constexpr std::size_t kBinancePageSize = 1000;
inline constexpr std::int64_t kBinanceDelistedCode = -1121;

struct BinanceSyncOptions {
  long long pause_ms = 300;  // before every request, to stay inside the rate limits
  net::HttpClientOptions http;
};

// What every request of one synchronisation shares.
struct BinanceSource {
  const net::HttpClient& client;
  std::string host;  // the USD-M futures REST host
  ExchangeKeys keys;
  long long pause_ms = 300;
};

// The rows of one fetch. `failure`: a request failed outright and the fetch
// stopped. `refusal`: the first error object the exchange answered instead of
// rows; its window is missing from `rows`.
struct BinanceRows {
  std::vector<nlohmann::json> rows;
  std::optional<std::string> failure;
  std::optional<nlohmann::json> refusal;
};

// Income rows of one type from `start` to `end` (both included), in 30-day
// windows; a full page is asked again in halves. Identical rows are kept once.
boost::asio::awaitable<BinanceRows> binance_income(const BinanceSource& source, std::string income_type,
                                                   std::int64_t start, std::int64_t end);

// Fills of one symbol in 7-day windows, full pages asked again in halves; a
// fill whose non-zero id was already kept is dropped. A delisted symbol
// (code -1121) ends its fetch with the fills so far, and is no refusal.
boost::asio::awaitable<BinanceRows> binance_fills(const BinanceSource& source, std::string symbol, std::int64_t start,
                                                  std::int64_t end);

// Where a synchronisation starts, and the stored records it replaces.
struct BinanceSyncPlan {
  std::int64_t start = 0;
  std::set<std::string> stored_pairs;  // pairs of the records the delete removes
};

// One day before the newest stored Binance exit, or `end_time` - 30 days when
// there is none (an unreadable journal counts as none). Moved back to the
// entry of every stored trade that spans it and of every still-open record,
// so that those positions are rebuilt from all their fills, but never before
// `start_time`.
BinanceSyncPlan plan_binance_sync(storage::Db& db, std::int64_t start_time, std::int64_t end_time);

// Deletes the Binance records from `sync_start` on (exit at or after it, and
// every still-open record), with their fills. Throws DbError.
void delete_binance_range(storage::Db& db, std::int64_t sync_start);

// The instant as the start line shows it: "2025-01-31 14:05:09.123 +03:00",
// the milliseconds only when not zero.
std::string format_local_instant(std::int64_t epoch_ms);

// The command body. Replies with the stored trades, or an error text.
boost::asio::awaitable<CommandResult> sync_binance_command(CommandContext ctx, Args args);
// The same with its options given (tests set the pause to 0).
boost::asio::awaitable<CommandResult> sync_binance(const AppHandle& app, AppState& state, std::int64_t start_time,
                                                   std::int64_t end_time, BinanceSyncOptions options);

}  // namespace pellomar::sync
