#pragma once
// Fill-to-trade aggregation: turns an exchange's execution history into the
// journal's round-trip trades, then attaches what the fills do not carry
// (Binance funding income, Bybit closed profit and loss: the two matches
// have files of their own and are included here for the synchronisations).
// The walk itself is fill_walk.hpp, each exchange's reading of its fills in
// binance_walk_rules.hpp and bybit_walk_rules.hpp.
//
// Inputs are the exchanges' reply elements as they arrived. Nothing here can
// fail: a missing or malformed field takes its default.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/binance_funding_match.hpp"
#include "sync/bybit_pnl_match.hpp"
#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

// Every comparison of quantities allows this much.
inline constexpr double kQtyEpsilon = 1e-8;

// The quantity rounded to eight decimal places, halves away from zero.
double round_qty(double qty);

// Positions open on the exchange now, by symbol and position side ("BOTH"
// in one-way mode): the signed size, a short's negative.
using OpenPositions = std::map<std::pair<std::string, std::string>, double>;

// Executions that close a position opened before the history at hand, left
// out of one group's walk (the first at `first_time`).
struct DroppedFills {
  std::string symbol;
  std::string position_side;
  std::size_t count = 0;
  std::int64_t first_time = 0;
};

// The round trips of the executions in `rows`: Binance fills grouped by
// symbol and position side, Bybit executions by symbol (a hedge-mode long
// and short walked apart), with Bybit funding payments attached to the
// position open at their time (none while flat). Executions that only close
// a position opened before the history (by what the exchange reports per
// execution: Binance realizedPnl, Bybit closedSize) make no trade; their
// groups go to `dropped`. A Binance fill that realises nothing against a
// flat walk may open a position or close one from before the history at
// break-even: it is taken as an opening until a later close's realised
// profit contradicts it, and then dropped. The opening part of a reversal
// out of a position from before the history is rebuilt where a later
// close's realised profit proves it.
//
// `open_now`: what Binance holds open at the end of the fills, when it was
// read. A position the walk still holds whose opening no close has borne out
// is then kept only when the exchange holds its symbol and side with that
// size; otherwise the walk cannot tell it from a break-even close of an
// older position, it makes no record and its fills go to `dropped`. Without
// it such a position is kept as open.
std::vector<RawTrade> aggregate(FillRows rows, std::vector<DroppedFills>* dropped = nullptr,
                                const OpenPositions* open_now = nullptr);

// The same from the reply elements as they arrived: Binance USD-M account
// fills (userTrades elements), Bybit linear executions.
std::vector<RawTrade> agg_binance(const std::vector<nlohmann::json>& fills);
std::vector<RawTrade> agg_bybit(const std::vector<nlohmann::json>& executions);

}  // namespace pellomar::sync
