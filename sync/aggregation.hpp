#pragma once
// Fill-to-trade aggregation: turns an exchange's execution history into the
// journal's round-trip trades, then attaches what the fills do not carry
// (Binance funding income, Bybit closed profit and loss).
//
// Inputs are the exchanges' reply elements as they arrived. Nothing here can
// fail: a missing or malformed field takes its default.
#include <cstdint>
#include <map>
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

// An instant of a record of one pair.
struct PairTime {
  std::string pair;
  std::int64_t time = 0;
};

// Attaches funding-fee income rows to the trades of their symbol whose
// entry..exit range holds them (both ends included). Where a hedge-mode long
// and short both hold an instant, each takes its own rows of it (opposite
// signs). A row at the instant one
// position of the pair closed and the next opened (a reversal) was charged
// on the one that was open: it goes to the trade that exits then, not to the
// one that enters. `other_exits`: exits of the pair's stored records that
// are kept as they are, which hold such rows already.
// Funding rates by symbol and funding instant, from Binance's public
// funding-rate history.
using FundingRates = std::map<std::string, std::map<std::int64_t, double>>;

// How far an income row's time may lie from its funding instant.
inline constexpr std::int64_t kFundingTimeSlackMs = 60'000;

// `rates`: where the sizes of a hedge-mode long and short cannot tell which
// of their rows is whose (equal sizes), the sign of the rate then does: a
// positive rate is paid by the long.
void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits = {}, const FundingRates* rates = nullptr);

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
