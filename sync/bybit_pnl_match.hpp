#pragma once
// Bybit's closed profit and loss attached to the trades the fill walk built:
// its executions carry no realised profit, its closed-PnL history does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

// How long after its closing execution Bybit may write a closed-PnL record
// that names no order: it lags the execution by up to several seconds.
inline constexpr std::uint64_t kBybitPnlWindowMs = 60'000;

// Sets each closed trade's profit from Bybit's closed-PnL records. Bybit
// writes one record per closing order and names that order (`orderId`),
// which its executions carry too (`orders`: execId -> orderId, as
// FillRows::exec_orders answers): a record goes to the trade of that order's
// exit. A record without an order id goes to the latest exit of its side
// (the closing order's: a sell closes a long) at or before its createdTime,
// within kBybitPnlWindowMs. Each record is counted once. Answers the places
// in `closed` of the records that match no exit.
std::vector<std::size_t> match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed,
                                         const ExecOrders& orders = {});

}  // namespace pellomar::sync
