#pragma once
// Binance funding income attached to the trades the fill walk built: the
// fills do not carry it, the income history does (FUNDING_FEE rows), one row
// per position and funding instant.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/trade_records.hpp"

namespace pellomar::sync {

// An instant of a record of one pair.
struct PairTime {
  std::string pair;
  std::int64_t time = 0;
};

// Funding rates by symbol and funding instant, from Binance's public
// funding-rate history.
using FundingRates = std::map<std::string, std::map<std::int64_t, double>>;

// How far an income row's time may lie from its funding instant.
inline constexpr std::int64_t kFundingTimeSlackMs = 60'000;

// The funding instant of each of one symbol's row times (sorted): its first
// row's time. Binance books a hedge-mode long's and short's rows of one
// instant some milliseconds apart, so rows within kFundingTimeSlackMs of an
// instant's first row are that instant's (instants are hours apart).
std::vector<std::int64_t> funding_instants(const std::vector<std::int64_t>& sorted_times);

// Attaches funding-fee income rows to the trades of their symbol whose
// entry..exit range holds them (both ends included). Where a hedge-mode long
// and short both hold an instant, each takes its own rows of it (opposite
// signs). A row at the instant one position of the pair closed and the next
// opened (a reversal) was charged on the one that was open: it goes to the
// trade that exits then, not to the one that enters. `other_exits`: exits of
// the pair's stored records that are kept as they are, which hold such rows
// already.
//
// `rates`: which of a hedge-mode long's and short's rows of an instant is
// whose follows the sign of the rate then (a positive rate is paid by the
// long); without a known rate, the sizes of the rows and the positions tell.
void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits = {}, const FundingRates* rates = nullptr);

// How long Binance keeps income history, funding included: three months.
inline constexpr std::int64_t kBinanceIncomeKeptMs = 90 * 86'400'000LL;

// The note of a closed trade that entered before `kept_from`, the oldest
// instant whose funding Binance still serves: its funding before that date
// is not there to read.
std::string funding_not_kept_note(std::int64_t kept_from);
// Gives each closed trade that entered before `kept_from` that note.
void note_funding_not_kept(std::vector<RawTrade>& trades, std::int64_t kept_from);

// Adds the clearance fee of each liquidation (INSURANCE_CLEAR income rows,
// negative) to the commission of the trade it closed: of the trades of its
// symbol that hold its instant, the one that exits nearest to it (a still
// open one counts as exiting never).
void match_binance_clearance(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income);

}  // namespace pellomar::sync
