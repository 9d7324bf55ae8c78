#include "sync/bybit_walk_rules.hpp"

#include <algorithm>
#include <utility>

namespace pellomar::sync {

namespace {

class BybitRules final : public VenueRules {
 public:
  BybitRules() : VenueRules("bybit", "bb") {}

  void begin(const FillRows::Group& /*group*/) override {}

  // The slot an execution moves. Bybit names the side in hedge mode
  // (positionIdx) or shows it by closing nothing (closedSize "0") where it
  // would reduce the open position of the other side.
  Position& slot(const FillWalk& walk, Slots& slots, const FillRow& row) override {
    const int direction = walk.rows().side_text(row.side) == "BUY" ? 1 : -1;
    auto holding = [&](int sign) -> Position* {
      for (auto& slot : slots)
        if (slot.sign() == sign) return &slot;
      return nullptr;
    };
    auto empty = [&]() -> Position& { return slots[0].sign() == 0 ? slots[0] : slots[1]; };
    if (row.position_index != 0) {
      Position* side = holding(row.position_index == 1 ? 1 : -1);
      return side ? *side : empty();
    }
    Position* opposite = holding(-direction);
    if (opposite && row.closed_known && row.closed_qty <= kQtyEpsilon) {
      Position* same = holding(direction);
      return same ? *same : empty();
    }
    if (opposite) return *opposite;
    // It closes a position the walk holds nothing of (opened before the
    // history): that part reduces nothing, and the rest opens on its own.
    if (row.closed_qty > kQtyEpsilon) return empty();
    Position* same = holding(direction);
    return same ? *same : empty();
  }

  // What the exchange says the execution closed and the walk has not seen
  // opened is of a position opened before the fetched history: no trade can
  // be built from that part. The walk's own position is closed first.
  Verdict before(FillWalk& /*walk*/, Position& /*pos*/, WalkedFill& fill) override {
    unseen_close_ = fill.row.closed_qty;
    return Verdict::Walk;
  }

  void exited(Position& /*pos*/, const WalkedFill& /*fill*/, int /*sign*/, double part) override {
    unseen_close_ = std::max(0.0, unseen_close_ - part);
  }

  void at_flat(FillWalk& walk, WalkedFill& fill) override {
    if (unseen_close_ <= kQtyEpsilon) return;
    const double part = std::min(fill.rest, unseen_close_);
    unseen_close_ -= part;
    walk.drop_part(fill, part);
  }

  // The funding paid while the position was open.
  void made(RawTrade& trade, Position& pos, bool /*closed*/) override {
    trade.funding = pos.pending_sum;
    trade.funding_events = std::move(pos.pending);
    pos.pending.clear();
    pos.pending_sum = 0;
  }

 private:
  double unseen_close_ = 0;  // of the execution walked: closedSize not yet accounted
};

}  // namespace

std::unique_ptr<VenueRules> bybit_walk_rules() { return std::make_unique<BybitRules>(); }

}  // namespace pellomar::sync
