#pragma once
// Binance's rules for the fill walk. Its fills name no quantity closed, only
// the profit each realised (realizedPnl), and the fetched history may begin
// while a position is open. The walk's own profit is checked against the
// exchange's: a fill that closes what the walk never saw opened makes no
// trade; the opening part of a reversal out of such a position is rebuilt
// once a later close's profit proves it; and an opening that realised nothing
// against a flat walk (which a break-even close of an older position does
// too) is taken as an opening until a later close contradicts it, when the
// walk takes it back and walks on without it. `open_now`, when given, is the
// exchange's word on what is still open at the end (see aggregate()).
#include <memory>

#include "sync/aggregation.hpp"
#include "sync/fill_walk.hpp"

namespace pellomar::sync {

std::unique_ptr<VenueRules> binance_walk_rules(const OpenPositions* open_now);

}  // namespace pellomar::sync
