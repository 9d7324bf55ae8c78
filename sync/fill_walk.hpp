#pragma once
// The fill walk: one group's executions (a symbol, and for Binance a
// position side) in time order, turned into round trips. The walk holds the
// open position, splits an execution that closes it and opens the next, and
// makes each trade as it closes; funding payments among the executions go to
// the position open at their time. What an exchange reports beyond side,
// price and quantity (Binance's realised profit, Bybit's closed size and
// position index) is read by that exchange's VenueRules, which the walk asks
// at fixed points of each execution.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/aggregation.hpp"
#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

// A position the walk holds: one round trip while it is open.
struct Position {
  std::string trade_side;  // "LONG" or "SHORT", as the trade will be named
  std::int64_t entry_time = 0;
  double net = 0;  // signed, a short's negative
  std::vector<RawFill> entries;
  std::vector<RawFill> exits;
  double entry_value = 0, entry_fee = 0, exit_value = 0, exit_fee = 0;
  // The venue rules' own book: the entry value still open and the profit
  // its exits realised (Binance), and whether its opening is still in doubt.
  double cost = 0, realised = 0;
  bool tentative = false;
  std::vector<FundingEvent> pending;  // funding paid while it is open
  double pending_sum = 0;

  int sign() const { return net > kQtyEpsilon ? 1 : net < -kQtyEpsilon ? -1 : 0; }
  void start(std::string side, std::int64_t time);
  // Flat, its round trip forgotten (funding paid meanwhile stays pending).
  void clear();
};

// A hedge-mode account holds a long and a short of one symbol at once: each
// is walked in its own slot. One-way accounts use the first slot only.
using Slots = Position[2];

// The execution being walked and what is left of it.
struct WalkedFill {
  const FillRow& row;
  double quantity;  // rounded
  int direction;    // 1 a buy, -1 a sell
  const std::string& side;
  std::string order_id;
  double rest, rest_value, rest_fee;
  bool counted = false;  // among the group's dropped fills already
};

class FillWalk;

// What an exchange's executions say beyond the fill itself. For each
// execution the walk asks slot(), then before(); then, part by part,
// at_flat() while the position is flat, entering() and entered() for the
// rest that opens or adds to it, exited() for a part that closes it, and
// past() when the execution goes on past the position it closed. At the
// group's end it asks again() and settle(), and made() for each trade.
class VenueRules {
 public:
  enum class Verdict {
    Walk,      // the walk goes on with the execution
    Done,      // the rules have taken the whole of it
    TakeBack,  // nothing changed: an opening walked earlier was none, take_back()
  };

  VenueRules(std::string_view exchange, std::string_view id_prefix) : exchange(exchange), id_prefix(id_prefix) {}
  virtual ~VenueRules() = default;

  const std::string_view exchange;   // RawTrade::exchange
  const std::string_view id_prefix;  // of RawTrade::id

  // A group's walk starts.
  virtual void begin(const FillRows::Group& group) = 0;
  // The position `row` moves.
  virtual Position& slot(const FillWalk& walk, Slots& slots, const FillRow& row) = 0;
  // The trade side of a position opened by a buy (1) or a sell (-1).
  virtual std::string side_opened(int direction) const { return direction == 1 ? "LONG" : "SHORT"; }

  virtual Verdict before(FillWalk& walk, Position& pos, WalkedFill& fill) = 0;
  // Takes back the opening that before() found to be none; answers its place
  // in the group, after which the walk goes on.
  virtual std::size_t take_back(FillWalk& walk, Position& pos);
  virtual void at_flat(FillWalk& /*walk*/, WalkedFill& /*fill*/) {}
  // `sign`: the position's before the rest enters (0 when it opens it).
  virtual void entering(const FillWalk& /*walk*/, Position& /*pos*/, const WalkedFill& /*fill*/, int /*sign*/) {}
  virtual void entered(Position& /*pos*/, double /*value*/) {}
  // Before `part` of the fill closes `pos`, whose sign is `sign`.
  virtual void exited(Position& /*pos*/, const WalkedFill& /*fill*/, int /*sign*/, double /*part*/) {}
  // True when the rules have taken the rest of the fill.
  virtual bool past(FillWalk& /*walk*/, WalkedFill& /*fill*/) { return false; }

  // The group's executions are walked: the place to walk again from, after
  // the rules took something back, or none.
  virtual std::optional<std::size_t> again(FillWalk& /*walk*/, Slots& /*slots*/) { return std::nullopt; }
  // Last word on the positions left open, before they are made open trades.
  virtual void settle(FillWalk& /*walk*/, Slots& /*slots*/) {}
  // A trade made of `pos`, closed or still open.
  virtual void made(RawTrade& /*trade*/, Position& /*pos*/, bool /*closed*/) {}
};

class FillWalk {
 public:
  FillWalk(const FillRows& rows, VenueRules& rules, std::vector<RawTrade>& out, std::vector<DroppedFills>* dropped)
      : rows_(rows), rules_(rules), out_(out), dropped_(dropped) {}

  // Walks one group's rows, [first, last), and appends its trades.
  void walk(const FillRows::Group& group, std::vector<FillRow>::iterator first, std::vector<FillRow>::iterator last);

  // For the rules.
  const FillRows& rows() const { return rows_; }
  const FillRows::Group& group() const { return *group_; }
  std::vector<RawTrade>& trades() { return out_; }
  const std::vector<RawTrade>& trades() const { return out_; }
  DroppedFills& dropped() { return drop_; }
  const DroppedFills& dropped() const { return drop_; }
  std::size_t place() const { return current_; }  // of the execution walked, in its group
  // Leaves the execution at `place` out of the rest of the walk.
  void skip(std::size_t place) { skipped_[place] = 1; }
  // Leaves `part` of the fill out, counting the fill among the dropped once.
  void drop_part(WalkedFill& fill, double part);
  // Counts an execution at `time` among the dropped.
  void note_dropped(std::int64_t time);
  // Forgets `pos`, counting its fill parts among the dropped.
  void discard(Position& pos);
  // Opens `pos` (flat) with `qty` of `row`, for that value and fee.
  void reopen(Position& pos, const FillRow& row, int direction, double qty, double value, double fee);

 private:
  void walk_from(Slots& slots, std::size_t i);
  void fund(Slots& slots, const FillRow& row);
  bool step(Position& pos, const FillRow& row);
  void close_part(Position& pos, WalkedFill& fill, int sign);
  void open(Position& pos, const FillRow& row, const std::string& side_text, std::string order_id, int direction,
            int sign, double quantity, double value, double fee);
  void emit(Position& pos, std::optional<std::int64_t> exit_time);

  // Local dates of trade times. Local midnight and offset changes fall on
  // quarter hours in every time zone of our era, so the date is the same for
  // a whole quarter hour; trades of one group come in time order and mostly
  // share their quarter hour with the previous one.
  class DateMemo {
   public:
    const std::string& of(std::int64_t ms);

   private:
    static constexpr std::int64_t kQuarterHour = 900'000;
    bool valid_ = false;
    std::int64_t bucket_ = 0;
    std::string date_;
  };

  const FillRows& rows_;
  VenueRules& rules_;
  std::vector<RawTrade>& out_;
  std::vector<DroppedFills>* dropped_;
  const FillRows::Group* group_ = nullptr;
  std::vector<FillRow>::iterator first_;
  std::size_t n_ = 0;
  std::vector<char> skipped_;  // executions of the group taken back
  DroppedFills drop_;
  std::size_t current_ = 0;
  DateMemo dates_;
};

}  // namespace pellomar::sync
