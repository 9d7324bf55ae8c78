#pragma once
// The Binance USD-M account synchronisation: from where plan_sync starts it
// to the requested end (or the later instant the open positions were read), fetch realised-profit, funding and commission income, the positions
// open now and the fills of every symbol involved, aggregate them into trades
// and replace that stretch of the journal with them in one transaction. Any window left unread rejects the
// synchronisation with the journal untouched.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"
#include "platform/sqlite.hpp"
#include "sync/aggregation.hpp"
#include "sync/binance_beyond.hpp"
#include "sync/exchange_client.hpp"
#include "sync/fill_rows.hpp"
#include "sync/seen_ids.hpp"
#include "sync/journal_replace.hpp"
#include "sync/key_store.hpp"
#include "sync/request_pace.hpp"
#include "sync/sync_start.hpp"

namespace pellomar {
class AppHandle;
struct AppState;
}  // namespace pellomar

namespace pellomar::sync {

inline constexpr std::int64_t kBinanceIncomeWindowMs = 30 * kDayMs;
inline constexpr std::int64_t kBinanceFillsWindowMs = 7 * kDayMs;
inline constexpr std::size_t kBinancePageSize = 1000;
inline constexpr std::int64_t kBinanceDelistedCode = -1121;
// How far back a symbol's fills are read to find the opening of a position
// the range begins inside: as far as Binance serves account trades.
inline constexpr std::int64_t kBinanceReadBackMs = 180 * kDayMs;

struct BinanceSyncOptions {
  // Before every request, besides the pace the used-weight header sets.
  long long pause_ms = 300;
  net::HttpClientOptions http;
  // Tells the instant at which the positions open now were read, and times
  // the pace.
  const platform::Clock* clock = &platform::system_clock();
  WaitMs wait{};  // the pace's waits (tests pass time by hand)
};

// What every request of one synchronisation shares.
struct BinanceSource {
  const net::HttpClient& client;
  std::string host;  // the USD-M futures REST host
  ExchangeKeys keys;
  long long pause_ms = 0;
  mutable TimeOffset clock_offset{};  // the exchange's clock, once a timestamp refusal read it
  RequestPace* pace = nullptr;        // by the used-weight header; none: unpaced
};

// An unsigned GET of Binance's public market data (klines, funding rates),
// paced as the signed requests are; `weight` its documented weight.
boost::asio::awaitable<net::HttpResult> binance_public_get(const BinanceSource& source, std::string url,
                                                           long long weight);

// What one fetch read. `cut`: a delisted symbol's fetch ended at this
// window start.
struct BinanceRows {
  std::vector<nlohmann::json> rows;  // income rows
  std::size_t kept = 0;              // rows kept (fills go to the caller's FillRows)
  std::optional<std::int64_t> cut;
};

// Both fetches fail when a request fails outright, when a window cannot be
// read whole, or at the first error object the exchange answers instead of
// rows ("Binance ошибка: " and its message): a missing window would pass a
// gap off as the history.

// Income rows of one type from `start` to `end` (both included), in 30-day
// windows; a full page is asked again in halves. Identical rows are kept once.
// `symbol`: of that symbol only. `reached`, when given, learns the end of
// each window read.
boost::asio::awaitable<Result<BinanceRows>> binance_income(const BinanceSource& source, std::string income_type,
                                                           std::int64_t start, std::int64_t end,
                                                           std::string symbol = {},
                                                           std::function<void(std::int64_t)> reached = {});

// Whether the walk of one symbol's fills cannot account for them: it leaves
// fills out as closing a position opened before them, or it ends holding
// otherwise than the exchange's position list says.
bool walk_in_doubt(const FillRows& rows, const std::string& symbol, const OpenPositions& open_now);

// Fills of one symbol in 7-day windows, full pages asked again in halves (a
// full millisecond read on by fill id), read into `into`; a fill whose
// non-zero id was already kept is dropped. A delisted symbol (code -1121)
// ends its fetch with the fills so far and is no failure.
boost::asio::awaitable<Result<BinanceRows>> binance_fills(const BinanceSource& source, std::string symbol,
                                                          std::int64_t start, std::int64_t end, FillRows& into);

// The positions open now, every symbol's and side's, from one
// /fapi/v2/positionRisk request; a flat one is left out. Fails as the
// fetches above do: an unknown answer must not pass for an account that
// holds nothing.
// `entry_prices`, when given, receives each listed position's average entry
// price (0 when the list does not say).
boost::asio::awaitable<Result<OpenPositions>> binance_positions(const BinanceSource& source,
                                                                EntryPrices* entry_prices = nullptr);

// Reads one userTrades page into `into`, leaving out a fill whose non-zero id
// is in `seen` (the others' ids go there); returns how many it kept.
std::size_t take_fills_page(const nlohmann::json& page, SeenNumbers& seen, FillRows& into);

// The command body. Replies with the stored trades, or an error text.
boost::asio::awaitable<CommandResult> sync_binance_command(CommandContext ctx, Args args);
// The same with its options given (tests set the pause to 0).
boost::asio::awaitable<CommandResult> sync_binance(AppHandle& app, AppState& state, std::int64_t start_time,
                                                   std::int64_t end_time, BinanceSyncOptions options);

}  // namespace pellomar::sync
