#pragma once
// The Bybit v5 account synchronisation (linear contracts): the closed
// profit-and-loss records of the requested range, the executions of every
// symbol that has one, aggregated into trades that replace the range's Bybit
// part of the journal in one transaction.
#include <cstdint>
#include <optional>
#include <string>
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

inline constexpr std::int64_t kBybitWindowMs = 7 * 86'400'000LL;
inline constexpr const char* kBybitPageSize = "100";

struct BybitSyncOptions {
  net::HttpClientOptions http;
};

struct BybitSource {
  const net::HttpClient& client;
  std::string host;  // the v5 REST host
  ExchangeKeys keys;
};

// The records of one fetch. `failure`: a request failed outright and the
// fetch stopped. `refusal`: the first reply whose retCode was not 0; the rest
// of its window is missing from `records`.
struct BybitRecords {
  std::vector<nlohmann::json> records;
  std::optional<std::string> failure;
  std::optional<nlohmann::json> refusal;
};

// Closed profit-and-loss records in 7-day windows with cursor paging; a record
// equal in every field to one already kept is dropped.
boost::asio::awaitable<BybitRecords> bybit_pnl(const BybitSource& source, std::int64_t start, std::int64_t end);

// The executions of one symbol that move its position or pay funding, with a
// non-empty execId, each execId once.
boost::asio::awaitable<BybitRecords> bybit_execs(const BybitSource& source, std::string symbol, std::int64_t start,
                                                 std::int64_t end);

// Deletes the Bybit records that the fetch from `start` rebuilds: those that
// opened at or after that instant, and every still-open record. Throws DbError.
void delete_bybit_range(storage::Db& db, std::int64_t start);

// The command body. Replies with the stored trades, or an error text.
boost::asio::awaitable<CommandResult> sync_bybit_command(CommandContext ctx, Args args);
// The same with its options given.
boost::asio::awaitable<CommandResult> sync_bybit(const AppHandle& app, AppState& state, std::int64_t start_time,
                                                 std::int64_t end_time, BybitSyncOptions options);

}  // namespace pellomar::sync
