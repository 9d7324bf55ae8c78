#include "sync/aggregation.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sync/record_fields.hpp"

namespace pellomar::sync {

double round_qty(double qty) { return std::round(qty * 100'000'000.0) / 100'000'000.0; }

namespace {

struct Position {
  std::string trade_side;
  std::int64_t entry_time = 0;
  double net = 0;
  std::vector<RawFill> entries;
  std::vector<RawFill> exits;
  double entry_value = 0, entry_fee = 0, exit_value = 0, exit_fee = 0;
  double cost = 0, realised = 0;  // Binance only
  std::vector<FundingEvent> pending;
  double pending_sum = 0;
  // Binance: opened by a fill that realised nothing against a flat walk,
  // which a break-even close of an older position does too; no close has
  // borne it out yet.
  bool tentative = false;

  void start(std::string side, std::int64_t time) {
    trade_side = std::move(side);
    entry_time = time;
    entries.clear();
    exits.clear();
    entry_value = entry_fee = exit_value = exit_fee = 0;
    cost = realised = 0;
  }
};

// How far the exchange's realised profit of a fill may lie from the walk's,
// as a share of the closed value: rounding of prices and amounts only.
constexpr double kProfitTolerance = 1e-5;

double qty_sum(const std::vector<RawFill>& parts) {
  double sum = 0;
  for (const auto& p : parts) sum += p.qty;
  return sum;
}

double average(double value, const std::vector<RawFill>& parts) {
  const double qty = qty_sum(parts);
  return qty > kQtyEpsilon ? value / qty : 0.0;
}

// Local dates of trade times. Local midnight and offset changes fall on
// quarter hours in every time zone of our era, so the date is the same for a
// whole quarter hour; trades of one group come in time order and mostly
// share their quarter hour with the previous one.
class DateMemo {
 public:
  const std::string& of(std::int64_t ms) {
    const std::int64_t bucket = ms >= 0 ? ms / kQuarterHour : -((-(ms + 1)) / kQuarterHour) - 1;
    if (!valid_ || bucket != bucket_) {
      date_ = fmt_date(ms);
      bucket_ = bucket;
      valid_ = true;
    }
    return date_;
  }

 private:
  static constexpr std::int64_t kQuarterHour = 900'000;
  bool valid_ = false;
  std::int64_t bucket_ = 0;
  std::string date_;
};

// "{prefix}_{symbol}_{entry}_{exit or open}_{n}", built by hand: it is made
// once per trade and formatting costs a noticeable share of the walk.
std::string trade_id(std::string_view prefix, std::string_view symbol, std::int64_t entry, std::string_view exit,
                     std::size_t n) {
  char entry_text[24], n_text[24];
  const auto entry_end = std::to_chars(entry_text, entry_text + sizeof entry_text, entry).ptr;
  const auto n_end = std::to_chars(n_text, n_text + sizeof n_text, n).ptr;
  std::string id;
  id.reserve(prefix.size() + symbol.size() + exit.size() + 4 + (entry_end - entry_text) + (n_end - n_text));
  id.append(prefix).append(1, '_').append(symbol).append(1, '_').append(entry_text, entry_end);
  id.append(1, '_').append(exit).append(1, '_').append(n_text, n_end);
  return id;
}

// The rest of a Binance fill that closed a position the walk never saw
// opened (its realised profit says so), of which an unknown share may have
// opened a position the other way: a later close whose profit fits an entry
// at this price proves that share.
struct UnseenReversal {
  const FillRow* row = nullptr;
  int direction = 0;
  double left = 0;  // of its quantity, not yet proved to have opened anything
};

// Binance: the walk since an opening that realised nothing against a flat
// walk, until a close's realised profit bears it out. Should one contradict
// it, that opening was the break-even close of a position from before the
// history: the walk goes back to where it stood then and takes the later
// fills again without it.
struct Episode {
  bool active = false;
  std::size_t opening = 0;   // place of the opening fill in its group
  std::int64_t opening_time = 0;
  std::size_t out_size = 0;  // trades in the output list then
  UnseenReversal unseen;
  DroppedFills drop;
};

// What the exchange holds of a position the walk ends with.
enum class Held { Exactly, OtherSize, No };

class Walker {
 public:
  Walker(const FillRows& rows, std::vector<RawTrade>& out, std::vector<DroppedFills>* dropped,
         const OpenPositions* open_now)
      : rows_(rows), binance_(rows.venue() == Venue::Binance), out_(out), dropped_(dropped), open_now_(open_now) {}

  void walk(const FillRows::Group& group, std::vector<FillRow>::iterator first, std::vector<FillRow>::iterator last) {
    auto by_time = [](const FillRow& a, const FillRow& b) { return a.time < b.time; };
    // The exchanges send each symbol's history in time order already.
    if (!std::is_sorted(first, last, by_time)) std::stable_sort(first, last, by_time);
    // Bybit hedge mode holds a long and a short of one symbol at once: each
    // is walked in its own slot. One-way accounts use the first slot only.
    Position slots[2];
    DroppedFills drop{group.symbol, group.position_side, 0, 0};
    unseen_ = {};
    episode_ = {};
    const auto n = static_cast<std::size_t>(last - first);
    std::vector<char> skipped(n, 0);  // openings taken back
    // The walk as it stood before openings left unsettled at the end were
    // taken back, in case none of them fits what the exchange holds.
    struct Before {
      Position pos;
      std::vector<RawTrade> since;  // trades emitted since the first such opening
      DroppedFills drop;
    };
    std::optional<Before> before;
    std::size_t out_at = 0;
    for (std::size_t i = 0;;) {
      for (; i < n; ++i) {
        if (skipped[i]) continue;
        const FillRow& rec = first[static_cast<std::ptrdiff_t>(i)];
        if (rec.funding) {
          fund(slots, rec);
          continue;
        }
        current_ = i;
        if (!step(group, slot_for(slots, rec), rec, drop)) i = roll_back(slots[0], drop, skipped);
      }
      Position& pos = slots[0];
      if (!binance_ || !pos.tentative || std::fabs(pos.net) <= kQtyEpsilon || held_now(group, pos) == Held::Exactly ||
          !episode_.active)
        break;
      // An opening the exchange does not hold as walked: maybe one taken for
      // an opening was a break-even close.
      if (!before) {
        out_at = episode_.out_size;
        before = Before{pos, {out_.begin() + static_cast<std::ptrdiff_t>(out_at), out_.end()}, drop};
      }
      i = roll_back(pos, drop, skipped) + 1;
    }
    if (binance_) {
      Position& pos = slots[0];
      const bool open = std::fabs(pos.net) > kQtyEpsilon;
      const bool fits = open && (!pos.tentative || held_now(group, pos) == Held::Exactly);
      if (before && !fits && held_now(group, before->pos) == Held::OtherSize) {
        // The exchange holds the walk's first view with another size: it
        // moved since the fills' end. Kept as open, it is rebuilt next time.
        out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(out_at), out_.end());
        std::move(before->since.begin(), before->since.end(), std::back_inserter(out_));
        pos = std::move(before->pos);
        drop = std::move(before->drop);
      } else if (open && pos.tentative && held_now(group, pos) == Held::No) {
        discard(pos, drop);
      }
    }
    for (auto& pos : slots)
      if (std::fabs(pos.net) > kQtyEpsilon) emit(group, pos, std::nullopt);
    if (drop.count && dropped_) dropped_->push_back(std::move(drop));
  }

 private:
  static int sign_of(const Position& pos) { return pos.net > kQtyEpsilon ? 1 : pos.net < -kQtyEpsilon ? -1 : 0; }

  // The slot an execution moves. Bybit names the side in hedge mode
  // (positionIdx) or shows it by closing nothing (closedSize "0") where it
  // would reduce the open position of the other side.
  Position& slot_for(Position (&slots)[2], const FillRow& rec) {
    if (binance_) return slots[0];
    const int direction = rows_.side_text(rec.side) == "BUY" ? 1 : -1;
    auto holding = [&](int sign) -> Position* {
      for (auto& slot : slots)
        if (sign_of(slot) == sign) return &slot;
      return nullptr;
    };
    auto empty = [&]() -> Position& { return sign_of(slots[0]) == 0 ? slots[0] : slots[1]; };
    if (rec.position_index != 0) {
      Position* side = holding(rec.position_index == 1 ? 1 : -1);
      return side ? *side : empty();
    }
    Position* opposite = holding(-direction);
    if (opposite && rec.closed_known && rec.closed_qty <= kQtyEpsilon) {
      Position* same = holding(direction);
      return same ? *same : empty();
    }
    if (opposite) return *opposite;
    // It closes a position the walk holds nothing of (opened before the
    // history): that part reduces nothing, and the rest opens on its own.
    if (rec.closed_qty > kQtyEpsilon) return empty();
    Position* same = holding(direction);
    return same ? *same : empty();
  }

  // Funding is charged on the position open at its time. While the walk
  // knows none, it was a position opened before the history at hand, or a
  // stored record's that is kept (and holds it already). With both sides of
  // a hedge-mode account open, the payment names its side.
  void fund(Position (&slots)[2], const FillRow& rec) {
    Position* open[2] = {nullptr, nullptr};
    int count = 0;
    for (auto& slot : slots)
      if (sign_of(slot) != 0) open[count++] = &slot;
    if (count == 0) return;
    Position* pos = open[0];
    if (count == 2) {
      const std::string& text = rows_.side_text(rec.side);
      const int side = rec.position_index == 1 || text == "BUY"   ? 1
                       : rec.position_index == 2 || text == "SELL" ? -1
                                                                  : sign_of(*open[0]);
      pos = sign_of(*open[0]) == side ? open[0] : open[1];
    }
    pos->pending.push_back({rec.time, rec.fee});
    pos->pending_sum += rec.fee;
  }

  // Whether an opening the fills leave unsettled stands: the exchange holds
  // the position now, the same way and size, or the same way with another
  // size (it moved after the fills' end). Without its word, it is taken as
  // an opening.
  Held held_now(const FillRows::Group& group, const Position& pos) const {
    if (!open_now_) return Held::Exactly;
    auto it = open_now_->find({group.symbol, group.position_side});
    if (it == open_now_->end()) return Held::No;
    if (std::fabs(round_qty(it->second) - round_qty(pos.net)) <= kQtyEpsilon) return Held::Exactly;
    return (it->second > 0) == (pos.net > 0) ? Held::OtherSize : Held::No;
  }

  // Takes back the episode's opening: the walk stands as it did before it,
  // the opening counts as a close of a position from before the history.
  // Answers the opening's place; the walk goes on after it.
  std::size_t roll_back(Position& pos, DroppedFills& drop, std::vector<char>& skipped) {
    out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(episode_.out_size), out_.end());
    pos.start({}, 0);
    pos.net = 0;
    pos.tentative = false;
    unseen_ = episode_.unseen;
    drop = episode_.drop;
    note_dropped(drop, episode_.opening_time);
    skipped[episode_.opening] = 1;
    const auto opening = episode_.opening;
    episode_ = {};
    return opening;
  }

  // Counts a fill the walk leaves out.
  static void note_dropped(DroppedFills& drop, std::int64_t time) {
    if (!drop.count) drop.first_time = time;
    ++drop.count;
  }

  // Forgets a position the walk took for an opening but that the fills
  // since have shown to be no position of the history's own.
  void discard(Position& pos, DroppedFills& drop) {
    for (std::size_t i = 0; i < pos.entries.size() + pos.exits.size(); ++i) note_dropped(drop, pos.entry_time);
    pos.start({}, 0);
    pos.net = 0;
    pos.tentative = false;
  }

  // Whether Binance's realised profit of a fill differs from the walk's.
  static bool contradicts(double realised, double walked, double closed_value) {
    return std::fabs(realised - walked) > kProfitTolerance * closed_value + 1e-6;
  }

  // Walks one fill. Answers false, having changed nothing, when the fill
  // shows the episode's opening to be none: the caller takes it back.
  bool step(const FillRows::Group& group, Position& pos, const FillRow& rec, DroppedFills& drop) {
    const double quantity = round_qty(rec.qty);
    if (quantity <= kQtyEpsilon) return true;
    const std::string& side = rows_.side_text(rec.side);
    std::string order_id = rows_.order_id(rec);
    const int direction = side == "BUY" ? 1 : -1;
    double rest = quantity, rest_value = rec.value, rest_fee = rec.fee;
    // What the exchange says this record closed and the walk has not seen
    // opened: a position opened before the fetched history. No trade can be
    // built from that part.
    double unseen_close = rec.closed_qty;
    bool counted = false;
    auto drop_part = [&](double part) {
      const double share = part / quantity;
      rest -= part;
      rest_value -= rec.value * share;
      rest_fee -= rec.fee * share;
      if (!counted) {
        note_dropped(drop, rec.time);
        counted = true;
      }
    };
    // Binance names no quantity, only the profit the fill realised.
    const bool profit_known = binance_ && !std::isnan(rec.realised_pnl);
    // A hedge-mode group holds one side only: a fill against it is a close.
    const int group_direction = !binance_ || group.position_side == "BOTH" ? 0
                                : group.position_side == "LONG"            ? 1
                                : group.position_side == "SHORT"           ? -1
                                                                           : 0;
    if (binance_ && sign_of(pos) == -direction && pos.tentative && profit_known) {
      // A close whose profit fits bears the opening out, unless both are
      // nothing (a fill at the opening's price settles nothing). One within
      // the position whose profit does not shows the opening was none (a
      // break-even close of an older position): the walk takes it back and
      // walks on without it.
      const double part = std::min(rest, std::fabs(pos.net));
      const double average = pos.cost / std::fabs(pos.net);
      const double walked = sign_of(pos) * (rec.price - average) * part;
      if (contradicts(rec.realised_pnl, walked, rec.price * part)) {
        // Past the position, the fill may close more of an older one too:
        // nothing is settled then, and a later fill tells.
        if (rest <= std::fabs(pos.net) + kQtyEpsilon) {
          if (episode_.active) return false;
          discard(pos, drop);
        }
      } else if (contradicts(0.0, walked, rec.price * part)) {
        pos.tentative = false;
        episode_ = {};
      }
    }
    // Profit against a flat walk while an opening is unsettled: that
    // opening closed an older position instead, and the walk was not flat.
    if (profit_known && sign_of(pos) == 0 && rec.realised_pnl != 0 && episode_.active) return false;
    if (profit_known && sign_of(pos) == 0) {
      // Against a flat walk: realised profit closes what the walk never saw
      // opened, unless an earlier such fill's reversal opened it.
      if (rec.realised_pnl != 0 || group_direction == -direction) {
        if (rec.realised_pnl != 0 && group_direction == 0 && reopen_unseen(group, pos, rec, direction, rest)) {
          // The entry is rebuilt; the fill closes it below.
        } else {
          const double whole = rest;
          drop_part(rest);
          if (group_direction == 0) unseen_ = {&rec, direction, whole};
          return true;
        }
      }
    }
    double closed_profit = 0, closed_value = 0;  // of the parts of this fill that closed (Binance)
    for (;;) {
      const int sign = sign_of(pos);
      if (sign == 0 && unseen_close > kQtyEpsilon) {
        const double part = std::min(rest, unseen_close);
        unseen_close -= part;
        drop_part(part);
        if (rest <= kQtyEpsilon) return true;
      }
      if (sign == 0 || sign == direction) {
        // An opening with no profit realised against a flat walk may as
        // well be a break-even close of a position from before the history;
        // the fills after it tell.
        const bool tentative = sign == 0 && profit_known && group_direction == 0 && closed_value == 0;
        // The walk is flat here, so an earlier episode's position is closed:
        // what is unsettled of it stays so.
        if (tentative) episode_ = {true, current_, rec.time, out_.size(), unseen_, drop};
        if (sign == 0) unseen_ = {};  // a position of the history's own starts
        open(group, pos, rec, side, std::move(order_id), direction, sign, rest, rest_value, rest_fee);
        if (sign == 0) pos.tentative = tentative;
        return true;
      }
      const double part = std::min(rest, std::fabs(pos.net));
      const double share = part / quantity;
      const double part_value = rec.value * share;
      const double part_fee = rec.fee * share;
      unseen_close = std::max(0.0, unseen_close - part);
      if (binance_) {
        const double average = std::fabs(pos.net) > kQtyEpsilon ? pos.cost / std::fabs(pos.net) : 0.0;
        const double profit = sign * (rec.price - average) * part;
        pos.realised += profit;
        pos.cost -= average * part;
        closed_profit += profit;
        closed_value += rec.price * part;
      }
      const bool last_part = rest - part <= kQtyEpsilon;  // then the id is not needed again
      pos.exits.push_back({rec.time, side, rec.price, part, part_value, part_fee, false,
                           last_part ? std::move(order_id) : order_id});
      pos.exit_value += part_value;
      pos.exit_fee += part_fee;
      pos.net += direction * part;
      if (std::fabs(pos.net) < kQtyEpsilon) {
        emit(group, pos, rec.time);
        pos.net = 0;
      }
      rest -= part;
      rest_value -= part_value;
      rest_fee -= part_fee;
      if (rest <= kQtyEpsilon) return true;
      // The fill goes on past the position the walk knows. Only when the
      // exchange's profit is that of the part closed was that position all
      // there was, and the rest opens the next one; otherwise the rest closes
      // more of a position opened before the history (a break-even close
      // included), and opening with it would leave a phantom.
      if (profit_known && contradicts(rec.realised_pnl, closed_profit, closed_value)) {
        const double left = rest;
        drop_part(rest);
        if (group_direction == 0) unseen_ = {&rec, direction, left};
        return true;
      }
    }
  }

  // A Binance fill realising profit against a flat walk, after a fill the
  // other way that closed an unseen position: when the profit is that of
  // closing `rest` opened at that fill's price, the fill's reversal opened
  // it. Rebuilds that entry in `pos` and says so.
  bool reopen_unseen(const FillRows::Group& group, Position& pos, const FillRow& rec, int direction, double rest) {
    if (!unseen_.row || unseen_.direction != -direction) return false;
    // Some of the earlier fill closed the older position: not all of it can
    // have opened this one.
    if (rest > unseen_.left - kQtyEpsilon) return false;
    const FillRow& entry = *unseen_.row;
    const double walked = unseen_.direction * (rec.price - entry.price) * rest;
    if (contradicts(rec.realised_pnl, walked, rec.price * rest)) return false;
    const double share = rest / round_qty(entry.qty);
    open(group, pos, entry, rows_.side_text(entry.side), rows_.order_id(entry), unseen_.direction, 0, rest,
         entry.value * share, entry.fee * share);
    pos.tentative = false;
    unseen_.left -= rest;
    return true;
  }

  void open(const FillRows::Group& group, Position& pos, const FillRow& rec, const std::string& side_text,
            std::string order_id, int direction, int sign, double quantity, double value, double fee) {
    if (sign == 0) {
      std::string side = direction == 1 ? "LONG" : "SHORT";
      // Hedge-mode groups are named by their position side.
      if (binance_ && group.position_side != "BOTH") side = group.position_side;
      pos.start(std::move(side), rec.time);
    }
    pos.entries.push_back({rec.time, side_text, rec.price, quantity, value, fee, true, std::move(order_id)});
    pos.entry_value += value;
    pos.entry_fee += fee;
    if (binance_) pos.cost += value;
    pos.net += direction * quantity;
  }

  // Emits the position as closed at `exit_time`, or as still open.
  void emit(const FillRows::Group& group, Position& pos, std::optional<std::int64_t> exit_time) {
    const auto place = out_.size();  // in the returned list, part of the id
    const char* prefix = binance_ ? "bn" : "bb";
    RawTrade trade;
    if (exit_time) {
      char exit_text[24];
      const auto exit_end = std::to_chars(exit_text, exit_text + sizeof exit_text, *exit_time).ptr;
      trade.id = trade_id(prefix, group.symbol, pos.entry_time, std::string_view(exit_text, exit_end - exit_text), place);
      trade.date = dates_.of(*exit_time);
      trade.exit_time = *exit_time;
      trade.exit_price = average(pos.exit_value, pos.exits);
      trade.pnl = binance_ ? pos.realised : 0.0;
    } else {
      trade.id = trade_id(prefix, group.symbol, pos.entry_time, "open", place);
      trade.date = dates_.of(pos.entry_time);
      trade.notes = std::string(kOpenTradeNote);
    }
    trade.exchange = binance_ ? "binance" : "bybit";
    trade.entry_time = pos.entry_time;
    trade.pair = group.symbol;
    trade.side = pos.trade_side;
    trade.entry_price = average(pos.entry_value, pos.entries);
    trade.volume = pos.entry_value;
    if (!binance_) {
      trade.funding = pos.pending_sum;
      trade.funding_events = std::move(pos.pending);
      pos.pending.clear();
      pos.pending_sum = 0;
    }
    trade.commission = pos.entry_fee + pos.exit_fee;
    // Both lists are in time order already (records are walked sorted); the
    // merge takes the entry first when times are equal.
    trade.fills.reserve(pos.entries.size() + pos.exits.size());
    std::merge(std::make_move_iterator(pos.entries.begin()), std::make_move_iterator(pos.entries.end()),
               std::make_move_iterator(pos.exits.begin()), std::make_move_iterator(pos.exits.end()),
               std::back_inserter(trade.fills), [](const RawFill& a, const RawFill& b) { return a.time < b.time; });
    pos.entries.clear();
    pos.exits.clear();
    out_.push_back(std::move(trade));
  }

  const FillRows& rows_;
  bool binance_;
  UnseenReversal unseen_;
  Episode episode_;
  std::size_t current_ = 0;  // place in its group of the fill being walked
  std::vector<RawTrade>& out_;
  std::vector<DroppedFills>* dropped_;
  const OpenPositions* open_now_;
  DateMemo dates_;
};

}  // namespace

std::vector<RawTrade> aggregate(FillRows rows, std::vector<DroppedFills>* dropped, const OpenPositions* open_now) {
  auto& list = rows.rows();
  const auto& groups = rows.groups();
  // Lay the rows out group after group (in order of first appearance, which
  // is not part of the contract), each group in input order. The
  // synchronisations append symbol after symbol, so mostly they already are.
  std::vector<std::size_t> begin(groups.size() + 1, 0);
  bool grouped = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ++begin[list[i].group + 1];
    if (i && list[i].group < list[i - 1].group) grouped = false;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) begin[g + 1] += begin[g];
  if (!grouped) {
    std::vector<FillRow> laid(list.size());
    std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
    for (const auto& row : list) laid[next[row.group]++] = row;
    list = std::move(laid);
  }
  std::vector<RawTrade> out;
  Walker walker(rows, out, dropped, open_now);
  for (std::size_t g = 0; g < groups.size(); ++g)
    walker.walk(groups[g], list.begin() + static_cast<std::ptrdiff_t>(begin[g]),
                list.begin() + static_cast<std::ptrdiff_t>(begin[g + 1]));
  return out;
}

namespace {

std::vector<RawTrade> aggregate_json(Venue venue, const std::vector<nlohmann::json>& records) {
  FillRows rows(venue);
  rows.reserve(records.size());
  for (const auto& r : records) rows.add(r);
  return aggregate(std::move(rows));
}

}  // namespace

std::vector<RawTrade> agg_binance(const std::vector<nlohmann::json>& fills) {
  return aggregate_json(Venue::Binance, fills);
}

std::vector<RawTrade> agg_bybit(const std::vector<nlohmann::json>& executions) {
  return aggregate_json(Venue::Bybit, executions);
}

namespace {

// (time, amount) rows of one symbol, in input order.
struct Timed {
  std::int64_t time;
  double amount;
  std::size_t order;
};

using BySymbol = std::unordered_map<std::string, std::vector<Timed>>;

BySymbol rows_by_symbol(const std::vector<nlohmann::json>& rows, std::string_view time_key, bool time_is_text,
                        std::string_view amount_key) {
  BySymbol map;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::string symbol = fields::text(r, "symbol", "");
    if (symbol.empty()) continue;
    const auto time = time_is_text ? fields::integer_text(r, time_key) : fields::integer(r, time_key);
    map[std::move(symbol)].push_back({time, fields::decimal(r, amount_key), i});
  }
  return map;
}

bool earlier(const Timed& a, const Timed& b) { return a.time < b.time; }

// Distance of two instants; texts can carry any 64-bit time.
std::uint64_t gap(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

namespace {

// The quantity a trade held just before `time`.
double held_at(const RawTrade& t, std::int64_t time) {
  double held = 0;
  for (const auto& f : t.fills)
    if (f.time < time || (f.is_entry && f.time == time)) held += f.is_entry ? f.qty : -f.qty;
  return held;
}

// A hedge-mode long and short of one pair both open at one funding instant:
// the exchange charged each its own row, of opposite signs (the long pays
// what the short receives when the rate is positive, and the other way
// round). `rows` are that instant's rows; answers which of them are the
// long's. The rate's sign is the one under which the rows' sizes fit the
// positions' sizes best; where they cannot tell, `rate_positive` (the sign of
// the rate at that instant, when known), else a positive rate, the usual one.
std::vector<bool> long_rows(const std::vector<Timed>& rows, double long_qty, double short_qty,
                            std::optional<bool> rate_positive) {
  double paid = 0, received = 0;
  for (const auto& row : rows) (row.amount < 0 ? paid : received) += std::fabs(row.amount);
  bool positive_rate = true;
  if (paid > 0 && received > 0 && long_qty > kQtyEpsilon && short_qty > kQtyEpsilon) {
    const double sizes = std::log(long_qty / short_qty);
    const double fit_positive = std::fabs(std::log(paid / received) - sizes);
    const double fit_negative = std::fabs(std::log(received / paid) - sizes);
    // Equal sizes fit both ways alike: the rate's own sign tells.
    if (std::fabs(fit_positive - fit_negative) <= 1e-9 && rate_positive) positive_rate = *rate_positive;
    else positive_rate = fit_positive <= fit_negative;
  }
  std::vector<bool> out;
  for (const auto& row : rows) out.push_back((row.amount < 0) == positive_rate);
  return out;
}

// The sign of the rate at `time`, when `rates` know the instant.
std::optional<bool> rate_sign(const FundingRates* rates, const std::string& pair, std::int64_t time) {
  if (!rates) return std::nullopt;
  auto symbol = rates->find(pair);
  if (symbol == rates->end()) return std::nullopt;
  const auto& by_time = symbol->second;
  const std::int64_t from = time > std::numeric_limits<std::int64_t>::min() + kFundingTimeSlackMs
                               ? time - kFundingTimeSlackMs
                               : std::numeric_limits<std::int64_t>::min();
  auto it = by_time.lower_bound(from);
  if (it == by_time.end() || gap(it->first, time) > kFundingTimeSlackMs || it->second == 0) return std::nullopt;
  return it->second > 0;
}

}  // namespace

void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits, const FundingRates* rates) {
  auto map = rows_by_symbol(income, "time", false, "income");
  if (map.empty()) return;
  std::unordered_map<std::string, std::vector<std::int64_t>> exits;
  for (const auto& t : trades)
    if (t.exit_time != 0 && map.count(t.pair)) exits[t.pair].push_back(t.exit_time);
  for (const auto& e : other_exits)
    if (e.time != 0 && map.count(e.pair)) exits[e.pair].push_back(e.time);
  // Whether another record of the pair closes at the instant `t` enters.
  auto reversal_entry = [&](const RawTrade& t) {
    auto it = exits.find(t.pair);
    if (it == exits.end()) return false;
    const auto n = std::count(it->second.begin(), it->second.end(), t.entry_time);
    return n > (t.exit_time == t.entry_time ? 1 : 0);
  };
  // Sorted by time, so each trade finds its rows by bisection; the rows keep
  // their input order inside a trade.
  for (auto& [symbol, rows] : map) std::stable_sort(rows.begin(), rows.end(), earlier);
  std::vector<std::vector<Timed>> inside(trades.size());
  // Per pair and instant, the hedge-mode sides whose trades hold its rows.
  struct Sides {
    std::vector<std::size_t> longs, shorts;
  };
  std::map<std::pair<std::string, std::int64_t>, Sides> shared;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const auto& t = trades[i];
    auto it = map.find(t.pair);
    if (it == map.end()) continue;
    const auto& rows = it->second;
    auto lo = std::lower_bound(rows.begin(), rows.end(), Timed{t.entry_time, 0, 0}, earlier);
    auto hi = std::upper_bound(rows.begin(), rows.end(), Timed{t.exit_time, 0, 0}, earlier);
    auto& mine = inside[i];
    if (t.entry_time <= t.exit_time) mine.assign(lo, hi);
    if (!mine.empty() && mine.front().time == t.entry_time && reversal_entry(t))
      mine.erase(mine.begin(), std::find_if(mine.begin(), mine.end(),
                                            [&](const Timed& row) { return row.time != t.entry_time; }));
    if (t.side != "LONG" && t.side != "SHORT") continue;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (k && mine[k].time == mine[k - 1].time) continue;
      auto& sides = shared[{t.pair, mine[k].time}];
      (t.side == "LONG" ? sides.longs : sides.shorts).push_back(i);
    }
  }
  // One long and one short hold the same instant: each keeps its own rows.
  for (const auto& [key, sides] : shared) {
    if (sides.longs.size() != 1 || sides.shorts.size() != 1) continue;
    RawTrade& long_trade = trades[sides.longs[0]];
    RawTrade& short_trade = trades[sides.shorts[0]];
    const auto& rows = map[key.first];
    auto lo = std::lower_bound(rows.begin(), rows.end(), Timed{key.second, 0, 0}, earlier);
    auto hi = std::upper_bound(rows.begin(), rows.end(), Timed{key.second, 0, 0}, earlier);
    const std::vector<Timed> at(lo, hi);
    const auto is_long = long_rows(at, held_at(long_trade, key.second), held_at(short_trade, key.second),
                                   rate_sign(rates, key.first, key.second));
    for (std::size_t k = 0; k < at.size(); ++k) {
      auto& other = inside[is_long[k] ? sides.shorts[0] : sides.longs[0]];
      other.erase(std::remove_if(other.begin(), other.end(), [&](const Timed& row) { return row.order == at[k].order; }),
                  other.end());
    }
  }
  for (std::size_t i = 0; i < trades.size(); ++i) {
    auto& t = trades[i];
    if (!map.count(t.pair)) continue;
    auto& mine = inside[i];
    std::sort(mine.begin(), mine.end(), [](const Timed& a, const Timed& b) { return a.order < b.order; });
    t.funding_events.clear();
    t.funding = 0;
    for (const auto& row : mine) {
      t.funding_events.push_back({row.time, row.amount});
      t.funding += row.amount;
    }
  }
}

std::vector<std::size_t> match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed,
                                         const ExecOrders& orders) {
  // Exits of a still-open position take their records too, so those records
  // are not counted in a neighbouring closed trade, but an open position
  // keeps 0.
  struct Exit {
    std::int64_t time;
    std::size_t trade;
    const std::string* side;
  };
  std::unordered_map<std::string, std::vector<Exit>> exits;
  // The trade of each closing order, by symbol and order id.
  std::unordered_map<std::string, std::size_t> by_order;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    auto& list = exits[trades[i].pair];
    for (const auto& f : trades[i].fills) {
      if (f.is_entry) continue;
      list.push_back({f.time, i, &f.side});
      auto order = orders.find(f.order_id);
      if (order != orders.end()) by_order.try_emplace(trades[i].pair + '\0' + order->second, i);
    }
  }
  for (auto& [symbol, list] : exits)
    std::stable_sort(list.begin(), list.end(), [](const Exit& a, const Exit& b) { return a.time < b.time; });

  std::vector<double> pnl(trades.size(), 0.0);
  std::unordered_set<std::string> with_records;
  std::vector<std::size_t> unmatched;
  for (std::size_t r = 0; r < closed.size(); ++r) {
    const auto& record = closed[r];
    const std::string symbol = fields::text(record, "symbol", "");
    if (symbol.empty()) continue;
    with_records.insert(symbol);
    const double profit = fields::decimal(record, "closedPnl");
    const std::string order = fields::text(record, "orderId", "");
    std::optional<std::size_t> trade;
    if (!order.empty()) {
      // Named: its own order's exit, or none in the history at hand.
      auto it = by_order.find(symbol + '\0' + order);
      if (it != by_order.end()) trade = it->second;
    } else if (auto found = exits.find(symbol); found != exits.end()) {
      const std::int64_t time = fields::integer_text(record, "createdTime");
      std::string side = fields::text(record, "side", "");
      for (auto& c : side)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // The latest exit of its side at or before the record, within the window.
      const auto& list = found->second;
      auto it = std::upper_bound(list.begin(), list.end(), time,
                                 [](std::int64_t t, const Exit& e) { return t < e.time; });
      while (it != list.begin()) {
        --it;
        if (gap(it->time, time) > kBybitPnlWindowMs) break;
        if (side.empty() || *it->side == side) {
          trade = it->trade;
          break;
        }
      }
    }
    if (!trade) {
      unmatched.push_back(r);
      continue;
    }
    pnl[*trade] += profit;
  }
  // A symbol without records keeps its trades' values.
  for (std::size_t i = 0; i < trades.size(); ++i)
    if (trades[i].exit_time != 0 && with_records.count(trades[i].pair)) trades[i].pnl = pnl[i];
  return unmatched;
}

}  // namespace pellomar::sync
