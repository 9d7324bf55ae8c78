#include "sync/binance_walk_rules.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

namespace pellomar::sync {

namespace {

// How far the exchange's realised profit of a fill may lie from the walk's,
// as a share of the closed value: rounding of prices and amounts only.
constexpr double kProfitTolerance = 1e-5;

// Whether Binance's realised profit of a fill differs from the walk's.
bool contradicts(double realised, double walked, double closed_value) {
  return std::fabs(realised - walked) > kProfitTolerance * closed_value + 1e-6;
}

// The rest of a fill that closed a position the walk never saw opened (its
// realised profit says so), of which an unknown share may have opened a
// position the other way: a later close whose profit fits an entry at this
// price proves that share.
struct UnseenReversal {
  const FillRow* row = nullptr;
  int direction = 0;
  double left = 0;  // of its quantity, not yet proved to have opened anything
};

// The walk since an opening that realised nothing against a flat walk,
// until a close's realised profit bears it out. Should one contradict it,
// that opening was the break-even close of a position from before the
// history: the walk goes back to where it stood then and takes the later
// fills again without it.
struct Episode {
  bool active = false;
  std::size_t opening = 0;  // place of the opening fill in its group
  std::int64_t opening_time = 0;
  std::size_t out_size = 0;  // trades in the output list then
  UnseenReversal unseen;
  DroppedFills drop;
};

// What the exchange holds of a position the walk ends with.
enum class Held { Exactly, OtherSize, No };

class BinanceRules final : public VenueRules {
 public:
  explicit BinanceRules(const OpenPositions* open_now) : VenueRules("binance", "bn"), open_now_(open_now) {}

  void begin(const FillRows::Group& group) override {
    group_ = &group;
    // A hedge-mode group holds one side only: a fill against it is a close.
    group_direction_ = group.position_side == "BOTH"    ? 0
                       : group.position_side == "LONG"  ? 1
                       : group.position_side == "SHORT" ? -1
                                                        : 0;
    unseen_ = {};
    episode_ = {};
    before_.reset();
  }

  Position& slot(const FillWalk& /*walk*/, Slots& slots, const FillRow& /*row*/) override { return slots[0]; }

  // Hedge-mode groups are named by their position side.
  std::string side_opened(int direction) const override {
    if (group_->position_side != "BOTH") return group_->position_side;
    return VenueRules::side_opened(direction);
  }

  Verdict before(FillWalk& walk, Position& pos, WalkedFill& fill) override {
    closed_profit_ = closed_value_ = 0;
    profit_known_ = !std::isnan(fill.row.realised_pnl);
    if (!profit_known_) return Verdict::Walk;
    if (pos.sign() == -fill.direction && pos.tentative && !weigh_opening(walk, pos, fill)) return Verdict::TakeBack;
    // A close whose profit the walk's position since an unsettled opening
    // cannot give: that opening was a break-even close of an older one, and
    // the walk since went astray (an older long closed in two halves, then a
    // round trip of the history's own).
    if (pos.sign() == -fill.direction && !pos.tentative && episode_.active && walk_contradicted(pos, fill))
      return Verdict::TakeBack;
    if (pos.sign() != 0) return Verdict::Walk;
    return against_flat(walk, pos, fill);
  }

  // Takes back the episode's opening: the walk stands as it did before it,
  // the opening counts as a close of a position from before the history.
  std::size_t take_back(FillWalk& walk, Position& pos) override {
    auto& out = walk.trades();
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(episode_.out_size), out.end());
    pos.clear();
    unseen_ = episode_.unseen;
    walk.dropped() = episode_.drop;
    walk.note_dropped(episode_.opening_time);
    walk.skip(episode_.opening);
    const auto opening = episode_.opening;
    episode_ = {};
    return opening;
  }

  void entering(const FillWalk& walk, Position& pos, const WalkedFill& fill, int sign) override {
    // An opening with no profit realised against a flat walk may as well be
    // a break-even close of a position from before the history; the fills
    // after it tell. The walk is flat here, so an earlier episode's position
    // is closed: what is unsettled of it stays so.
    const bool tentative = sign == 0 && profit_known_ && group_direction_ == 0 && closed_value_ == 0;
    if (tentative)
      episode_ = {true, walk.place(), fill.row.time, walk.trades().size(), unseen_, walk.dropped()};
    if (sign == 0) {
      unseen_ = {};  // a position of the history's own starts
      pos.tentative = tentative;
    }
  }

  void entered(Position& pos, double value) override { pos.cost += value; }

  void exited(Position& pos, const WalkedFill& fill, int sign, double part) override {
    const double average = std::fabs(pos.net) > kQtyEpsilon ? pos.cost / std::fabs(pos.net) : 0.0;
    const double profit = sign * (fill.row.price - average) * part;
    pos.realised += profit;
    pos.cost -= average * part;
    closed_profit_ += profit;
    closed_value_ += fill.row.price * part;
  }

  // Only when the exchange's profit is that of the part closed was the
  // position the walk knew all there was, and the rest opens the next one;
  // otherwise the rest closes more of a position opened before the history
  // (a break-even close included), and opening with it would leave a phantom.
  bool past(FillWalk& walk, WalkedFill& fill) override {
    if (!profit_known_ || !contradicts(fill.row.realised_pnl, closed_profit_, closed_value_)) return false;
    drop_unseen(walk, fill);
    return true;
  }

  std::optional<std::size_t> again(FillWalk& walk, Slots& slots) override;
  void settle(FillWalk& walk, Slots& slots) override;

  void made(RawTrade& trade, Position& pos, bool closed) override {
    if (closed) trade.pnl = pos.realised;
  }

 private:
  // The walk as it stood before openings left unsettled at the end were
  // taken back, in case none of them fits what the exchange holds.
  struct Before {
    Position pos;
    std::vector<RawTrade> since;  // trades made since the first such opening
    DroppedFills drop;
  };

  bool weigh_opening(FillWalk& walk, Position& pos, const WalkedFill& fill);
  bool walk_contradicted(const Position& pos, const WalkedFill& fill) const;
  Verdict against_flat(FillWalk& walk, Position& pos, WalkedFill& fill);
  bool reopen_unseen(FillWalk& walk, Position& pos, const WalkedFill& fill);
  void drop_unseen(FillWalk& walk, WalkedFill& fill);
  Held held_now(const Position& pos) const;

  const OpenPositions* open_now_;
  const FillRows::Group* group_ = nullptr;
  int group_direction_ = 0;  // 1 a hedge-mode long, -1 a short, 0 one-way
  UnseenReversal unseen_;
  Episode episode_;
  std::optional<Before> before_;
  std::size_t out_at_ = 0;  // trades in the output list at `before_`
  // Of the fill being walked.
  bool profit_known_ = false;
  double closed_profit_ = 0, closed_value_ = 0;  // of its parts that closed
};

// A fill against an opening no close has borne out yet. A close whose profit
// fits bears it out, unless both are nothing (a fill at the opening's price
// settles nothing). One within the position whose profit does not shows the
// opening was none (a break-even close of an older position): answers false
// when the walk must take it back and walk on without it.
bool BinanceRules::weigh_opening(FillWalk& walk, Position& pos, const WalkedFill& fill) {
  const FillRow& row = fill.row;
  const double part = std::min(fill.rest, std::fabs(pos.net));
  const double average = pos.cost / std::fabs(pos.net);
  const double walked = pos.sign() * (row.price - average) * part;
  if (contradicts(row.realised_pnl, walked, row.price * part)) {
    // Past the position, the fill may close more of an older one too:
    // nothing is settled then, and a later fill tells.
    if (fill.rest <= std::fabs(pos.net) + kQtyEpsilon) {
      if (episode_.active) return false;
      walk.discard(pos);
    }
  } else if (contradicts(0.0, walked, row.price * part)) {
    pos.tentative = false;
    episode_ = {};
  }
  return true;
}

// Whether the exchange's profit of a fill closing `pos` differs from the
// walk's profit of closing as much of `pos` as the fill holds.
bool BinanceRules::walk_contradicted(const Position& pos, const WalkedFill& fill) const {
  const double part = std::min(fill.rest, std::fabs(pos.net));
  const double average = pos.cost / std::fabs(pos.net);
  const double walked = pos.sign() * (fill.row.price - average) * part;
  return contradicts(fill.row.realised_pnl, walked, fill.row.price * part);
}

// A fill against a flat walk: realised profit closes what the walk never saw
// opened, unless an earlier such fill's reversal opened it.
VenueRules::Verdict BinanceRules::against_flat(FillWalk& walk, Position& pos, WalkedFill& fill) {
  const double realised = fill.row.realised_pnl;
  // Profit while an opening is unsettled: that opening closed an older
  // position instead, and the walk was not flat.
  if (realised != 0 && episode_.active) return Verdict::TakeBack;
  if (realised == 0 && group_direction_ != -fill.direction) return Verdict::Walk;
  // The entry rebuilt, the fill closes it.
  if (realised != 0 && group_direction_ == 0 && reopen_unseen(walk, pos, fill)) return Verdict::Walk;
  drop_unseen(walk, fill);
  return Verdict::Done;
}

// A fill realising profit against a flat walk, after a fill the other way
// that closed an unseen position: when the profit is that of closing the
// fill's rest opened at that fill's price, the fill's reversal opened it.
// Rebuilds that entry in `pos` and says so.
bool BinanceRules::reopen_unseen(FillWalk& walk, Position& pos, const WalkedFill& fill) {
  const double rest = fill.rest;
  if (!unseen_.row || unseen_.direction != -fill.direction) return false;
  // Some of the earlier fill closed the older position: not all of it can
  // have opened this one.
  if (rest > unseen_.left - kQtyEpsilon) return false;
  const FillRow& entry = *unseen_.row;
  const double walked = unseen_.direction * (fill.row.price - entry.price) * rest;
  if (contradicts(fill.row.realised_pnl, walked, fill.row.price * rest)) return false;
  const double share = rest / round_qty(entry.qty);
  walk.reopen(pos, entry, unseen_.direction, rest, entry.value * share, entry.fee * share);
  pos.tentative = false;
  unseen_.left -= rest;
  return true;
}

// Leaves the fill's rest out as the close of a position the walk never saw
// opened; in a one-way group, part of it may have opened one the other way.
void BinanceRules::drop_unseen(FillWalk& walk, WalkedFill& fill) {
  const double left = fill.rest;
  walk.drop_part(fill, fill.rest);
  if (group_direction_ == 0) unseen_ = {&fill.row, fill.direction, left};
}

// An opening the exchange does not hold as walked: maybe one taken for an
// opening was a break-even close, and the walk goes again without it.
std::optional<std::size_t> BinanceRules::again(FillWalk& walk, Slots& slots) {
  Position& pos = slots[0];
  if (!pos.tentative || std::fabs(pos.net) <= kQtyEpsilon || held_now(pos) == Held::Exactly || !episode_.active)
    return std::nullopt;
  if (!before_) {
    const auto& out = walk.trades();
    out_at_ = episode_.out_size;
    before_ = Before{pos, {out.begin() + static_cast<std::ptrdiff_t>(out_at_), out.end()}, walk.dropped()};
  }
  return take_back(walk, pos) + 1;
}

void BinanceRules::settle(FillWalk& walk, Slots& slots) {
  Position& pos = slots[0];
  const bool open = std::fabs(pos.net) > kQtyEpsilon;
  const bool fits = open && (!pos.tentative || held_now(pos) == Held::Exactly);
  if (before_ && !fits && held_now(before_->pos) == Held::OtherSize) {
    // The exchange holds the walk's first view with another size: it moved
    // since the fills' end. Kept as open, it is rebuilt next time.
    auto& out = walk.trades();
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(out_at_), out.end());
    std::move(before_->since.begin(), before_->since.end(), std::back_inserter(out));
    pos = std::move(before_->pos);
    walk.dropped() = std::move(before_->drop);
  } else if (open && pos.tentative && held_now(pos) == Held::No) {
    walk.discard(pos);
  }
}

// Whether an opening the fills leave unsettled stands: the exchange holds the
// position now, the same way and size, or the same way with another size (it
// moved after the fills' end). Without its word, it is taken as an opening.
Held BinanceRules::held_now(const Position& pos) const {
  if (!open_now_) return Held::Exactly;
  auto it = open_now_->find({group_->symbol, group_->position_side});
  if (it == open_now_->end()) return Held::No;
  if (std::fabs(round_qty(it->second) - round_qty(pos.net)) <= kQtyEpsilon) return Held::Exactly;
  return (it->second > 0) == (pos.net > 0) ? Held::OtherSize : Held::No;
}

}  // namespace

std::unique_ptr<VenueRules> binance_walk_rules(const OpenPositions* open_now) {
  return std::make_unique<BinanceRules>(open_now);
}

}  // namespace pellomar::sync
