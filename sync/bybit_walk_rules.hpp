#pragma once
// Bybit's rules for the fill walk. Each execution says what it closed of an
// existing position (closedSize) and, in hedge mode, which side it moves
// (positionIdx): the part it closed of a position the walk never saw opened
// makes no trade, and an execution that closes nothing where it would reduce
// the other side opens its own. Funding payments among the executions go to
// the trade open at their time; profit comes later, from the closed-PnL
// records (bybit_pnl_match.hpp).
#include <memory>

#include "sync/fill_walk.hpp"

namespace pellomar::sync {

std::unique_ptr<VenueRules> bybit_walk_rules();

}  // namespace pellomar::sync
