#pragma once
// Positions Binance holds whose opening lies further back than the fills it
// serves: the walk has only their closes. An opening at the position list's
// figures, placed before the first fill read, lets the walk account for them:
// an open record now, and a whole trade once the position closes.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/aggregation.hpp"
#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

// The note of an open record whose entry the history does not reach.
inline constexpr std::string_view kBeyondHistoryNote = "Открыта; вход позиции лежит за пределами истории биржи";

// The order id of such an opening: Binance numbers its orders from 1, and the
// id stays with the fill in the journal, so later syncs know the opening for
// one the history does not reach.
inline constexpr std::int64_t kBeyondOrderId = -1;

// Binance's average entry price of each position open now, by symbol and side.
using EntryPrices = std::map<std::pair<std::string, std::string>, double>;

// For every position of `open_now` whose symbol is in `beyond` (the symbol
// and the first instant its fills were read from) and which the walk of
// `rows` does not hold as listed, adds to `rows` the opening that accounts
// for the fills walked: its size what the position list holds less what the
// fills moved, its price such that the entry average comes to the listed
// one (or, not listed, what the first close's realised profit implies), at
// 1 ms before both that instant and the group's first fill. A position the
// fills cannot have been opened by (the opening would point the other way)
// gets none. Answers the symbols and sides given an opening.
std::vector<std::pair<std::string, std::string>> add_openings_beyond(FillRows& rows,
                                                                     const std::map<std::string, std::int64_t>& beyond,
                                                                     const OpenPositions& open_now,
                                                                     const EntryPrices& entry_prices);

// Marks the open records that hold such an opening with kBeyondHistoryNote;
// answers their pairs.
std::vector<std::string> note_beyond(std::vector<RawTrade>& trades);

}  // namespace pellomar::sync
