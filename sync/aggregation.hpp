#pragma once
// Fill-to-trade aggregation: turns an exchange's execution history into the
// journal's round-trip trades, then attaches what the fills do not carry
// (Binance funding income, Bybit closed profit and loss).
//
// Inputs are the exchanges' reply elements as they arrived. Nothing here can
// fail: a missing or malformed field takes its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

// Every comparison of quantities allows this much.
inline constexpr double kQtyEpsilon = 1e-8;


// The quantity rounded to eight decimal places, halves away from zero.
double round_qty(double qty);

// Executions that close a position opened before the history at hand, left
// out of one group's walk (the first at `first_time`).
struct DroppedFills {
  std::string symbol;
  std::string position_side;
  std::size_t count = 0;
  std::int64_t first_time = 0;
};

// The round trips of the executions in `rows`: Binance fills grouped by
// symbol and position side, Bybit executions by symbol, with Bybit funding
// payments attached to the position open at their time (none while flat). Executions that only close
// a position opened before the history (by what the exchange reports per
// execution: Binance realizedPnl, Bybit closedSize) make no trade; their
// groups go to `dropped`.
std::vector<RawTrade> aggregate(FillRows rows, std::vector<DroppedFills>* dropped = nullptr);

// The same from the reply elements as they arrived: Binance USD-M account
// fills (userTrades elements), Bybit linear executions.
std::vector<RawTrade> agg_binance(const std::vector<nlohmann::json>& fills);
std::vector<RawTrade> agg_bybit(const std::vector<nlohmann::json>& executions);

// An instant of a record of one pair.
struct PairTime {
  std::string pair;
  std::int64_t time = 0;
};

// Attaches funding-fee income rows to the trades of their symbol whose
// entry..exit range holds them (both ends included). A row at the instant one
// position of the pair closed and the next opened (a reversal) was charged
// on the one that was open: it goes to the trade that exits then, not to the
// one that enters. `other_exits`: exits of the pair's stored records that
// are kept as they are, which hold such rows already.
void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits = {});

// Sets each closed trade's profit from Bybit's closed-PnL records. Bybit
// writes one record per closing order, so a record belongs to the exit part
// nearest to it in time (within 1,000 ms) and is counted once.
void match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed);

}  // namespace pellomar::sync
