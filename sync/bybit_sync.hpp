#pragma once
// The Bybit v5 account synchronisation (linear contracts): from where
// plan_sync starts it (the whole range asked for on a journal without closed
// Bybit trades, otherwise a week before the newest exit or earlier) to the
// requested end, the closed profit-and-loss records, the executions of every
// symbol that has one, a stored record rebuilt or a position open now,
// aggregated into trades that replace that stretch of the journal's Bybit
// part in one transaction. Any window left unread rejects the
// synchronisation with the journal untouched.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "net/http_client.hpp"
#include "platform/result.hpp"
#include "platform/clock.hpp"
#include "sync/exchange_client.hpp"
#include "sync/request_pace.hpp"
#include "sync/fill_rows.hpp"
#include "sync/seen_ids.hpp"
#include "sync/key_store.hpp"

namespace pellomar {
class AppHandle;
struct AppState;
}  // namespace pellomar

namespace pellomar::sync {

inline constexpr std::int64_t kBybitWindowMs = 7 * 86'400'000LL;
inline constexpr const char* kBybitPageSize = "100";

struct BybitSyncOptions {
  net::HttpClientOptions http;
  // How long one synchronisation may wait in all for rate limits to lift
  // before it gives up.
  long long rate_limit_wait_ms = 60'000;
  // The pace's clock and wait (tests pass time by hand).
  const platform::Clock* pace_clock = &platform::system_clock();
  WaitMs wait{};
};

struct BybitSource {
  const net::HttpClient& client;
  std::string host;  // the v5 REST host
  ExchangeKeys keys;
  long long rate_limit_wait_ms = 60'000;  // see BybitSyncOptions
  mutable long long waited_ms = 0;        // for rate limits so far
  mutable TimeOffset clock_offset{};      // the exchange's clock, once a timestamp refusal read it
  mutable RequestPace pace{};             // by the limit-status headers
};

inline constexpr std::int64_t kBybitRateLimitCode = 10006;

// What one fetch kept.
struct BybitRecords {
  std::vector<nlohmann::json> records;  // closed profit-and-loss records
  std::size_t kept = 0;                 // elements kept (executions go to the caller's FillRows)
};

// Every fetch fails when a request fails outright, when a window cannot be
// read whole (a cursor handed out twice), or at the first reply whose
// retCode is not 0 ("Bybit ошибка: " and its retMsg): a window cut short
// would leave a gap that rewriting the range makes permanent. A rate limit
// (retCode 10006) is waited out until the time Bybit names, at least 100 ms
// and at most 10 s at a time, and asked again; once the source's wait budget
// is spent it is a refusal like any other.

// Closed profit-and-loss records in 7-day windows with cursor paging; a record
// equal in every field to one already kept is dropped.
// `reached`, when given, learns the end of each window read.
boost::asio::awaitable<Result<BybitRecords>> bybit_pnl(const BybitSource& source, std::int64_t start,
                                                       std::int64_t end,
                                                       const std::function<void(std::int64_t)>& reached = {});

// The symbols of the positions open now (a size above 0), from the position
// list of the USDT-settled linear contracts.
boost::asio::awaitable<Result<std::set<std::string>>> bybit_open_symbols(const BybitSource& source);

// Reads one execution into `into` when it moves the position or pays funding
// and has a non-empty execId not yet in `seen` (which then takes it).
bool take_execution(const nlohmann::json& exec, SeenTexts& seen, FillRows& into);

// The executions of one symbol that move its position or pay funding, with a
// non-empty execId, each execId once, read into `into` oldest first (Bybit
// lists each window newest first).
boost::asio::awaitable<Result<BybitRecords>> bybit_execs(const BybitSource& source, std::string symbol,
                                                         std::int64_t start, std::int64_t end, FillRows& into);

// The command body. Replies with the stored trades, or an error text.
boost::asio::awaitable<CommandResult> sync_bybit_command(CommandContext ctx, Args args);
// The same with its options given.
boost::asio::awaitable<CommandResult> sync_bybit(AppHandle& app, AppState& state, std::int64_t start_time,
                                                 std::int64_t end_time, BybitSyncOptions options);

}  // namespace pellomar::sync
