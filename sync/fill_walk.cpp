#include "sync/fill_walk.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace pellomar::sync {

namespace {

double qty_sum(const std::vector<RawFill>& parts) {
  double sum = 0;
  for (const auto& p : parts) sum += p.qty;
  return sum;
}

double average(double value, const std::vector<RawFill>& parts) {
  const double qty = qty_sum(parts);
  return qty > kQtyEpsilon ? value / qty : 0.0;
}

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

}  // namespace

void Position::start(std::string side, std::int64_t time) {
  trade_side = std::move(side);
  entry_time = time;
  entries.clear();
  exits.clear();
  entry_value = entry_fee = exit_value = exit_fee = 0;
  cost = realised = 0;
}

void Position::clear() {
  start({}, 0);
  net = 0;
  tentative = false;
}

std::size_t VenueRules::take_back(FillWalk& walk, Position& /*pos*/) {
  // Rules that never answer TakeBack have nothing to take back: the walk
  // goes on after the execution.
  return walk.place();
}

const std::string& FillWalk::DateMemo::of(std::int64_t ms) {
  const std::int64_t bucket = ms >= 0 ? ms / kQuarterHour : -((-(ms + 1)) / kQuarterHour) - 1;
  if (!valid_ || bucket != bucket_) {
    date_ = fmt_date(ms);
    bucket_ = bucket;
    valid_ = true;
  }
  return date_;
}

void FillWalk::walk(const FillRows::Group& group, std::vector<FillRow>::iterator first,
                    std::vector<FillRow>::iterator last) {
  auto by_time = [](const FillRow& a, const FillRow& b) { return a.time < b.time; };
  // The exchanges send each symbol's history in time order already.
  if (!std::is_sorted(first, last, by_time)) std::stable_sort(first, last, by_time);
  group_ = &group;
  first_ = first;
  n_ = static_cast<std::size_t>(last - first);
  skipped_.assign(n_, 0);
  drop_ = {group.symbol, group.position_side, 0, 0};
  rules_.begin(group);
  Slots slots;
  for (std::optional<std::size_t> from = 0; from; from = rules_.again(*this, slots)) walk_from(slots, *from);
  rules_.settle(*this, slots);
  for (auto& pos : slots)
    if (std::fabs(pos.net) > kQtyEpsilon) emit(pos, std::nullopt);
  if (drop_.count && dropped_) dropped_->push_back(std::move(drop_));
}

void FillWalk::walk_from(Slots& slots, std::size_t i) {
  for (; i < n_; ++i) {
    if (skipped_[i]) continue;
    const FillRow& row = first_[static_cast<std::ptrdiff_t>(i)];
    if (row.funding) {
      fund(slots, row);
      continue;
    }
    current_ = i;
    Position& pos = rules_.slot(*this, slots, row);
    if (!step(pos, row)) i = rules_.take_back(*this, pos);
  }
}

// Funding is charged on the position open at its time. While the walk knows
// none, it was a position opened before the history at hand, or a stored
// record's that is kept (and holds it already). With both sides of a
// hedge-mode account open, the payment names its side.
void FillWalk::fund(Slots& slots, const FillRow& row) {
  Position* open[2] = {nullptr, nullptr};
  int count = 0;
  for (auto& slot : slots)
    if (slot.sign() != 0) open[count++] = &slot;
  if (count == 0) return;
  Position* pos = open[0];
  if (count == 2) {
    const std::string& text = rows_.side_text(row.side);
    const int side = row.position_index == 1 || text == "BUY"   ? 1
                     : row.position_index == 2 || text == "SELL" ? -1
                                                                : open[0]->sign();
    pos = open[0]->sign() == side ? open[0] : open[1];
  }
  pos->pending.push_back({row.time, row.fee});
  pos->pending_sum += row.fee;
}

// Walks one execution: it closes the position as far as it goes the other
// way, and what is left opens the next one. Answers false, having changed
// nothing, when the rules take an earlier opening back.
bool FillWalk::step(Position& pos, const FillRow& row) {
  const double quantity = round_qty(row.qty);
  if (quantity <= kQtyEpsilon) return true;
  const std::string& side = rows_.side_text(row.side);
  WalkedFill fill{row, quantity, side == "BUY" ? 1 : -1, side, rows_.order_id(row), quantity, row.value, row.fee};
  switch (rules_.before(*this, pos, fill)) {
    case VenueRules::Verdict::TakeBack:
      return false;
    case VenueRules::Verdict::Done:
      return true;
    case VenueRules::Verdict::Walk:
      break;
  }
  for (;;) {
    const int sign = pos.sign();
    if (sign == 0) {
      rules_.at_flat(*this, fill);
      if (fill.rest <= kQtyEpsilon) return true;
    }
    if (sign == 0 || sign == fill.direction) {
      rules_.entering(*this, pos, fill, sign);
      open(pos, row, side, std::move(fill.order_id), fill.direction, sign, fill.rest, fill.rest_value, fill.rest_fee);
      return true;
    }
    close_part(pos, fill, sign);
    if (fill.rest <= kQtyEpsilon) return true;
    // The execution goes on past the position the walk knew.
    if (rules_.past(*this, fill)) return true;
  }
}

// Closes as much of `pos` as the fill's rest holds; the position, when that
// is all of it, becomes a trade.
void FillWalk::close_part(Position& pos, WalkedFill& fill, int sign) {
  const FillRow& row = fill.row;
  const double part = std::min(fill.rest, std::fabs(pos.net));
  const double share = part / fill.quantity;
  const double part_value = row.value * share;
  const double part_fee = row.fee * share;
  rules_.exited(pos, fill, sign, part);
  const bool last_part = fill.rest - part <= kQtyEpsilon;  // then the id is not needed again
  pos.exits.push_back({row.time, fill.side, row.price, part, part_value, part_fee, false,
                       last_part ? std::move(fill.order_id) : fill.order_id});
  pos.exit_value += part_value;
  pos.exit_fee += part_fee;
  pos.net += fill.direction * part;
  if (std::fabs(pos.net) < kQtyEpsilon) {
    emit(pos, row.time);
    pos.net = 0;
  }
  fill.rest -= part;
  fill.rest_value -= part_value;
  fill.rest_fee -= part_fee;
}

void FillWalk::drop_part(WalkedFill& fill, double part) {
  const double share = part / fill.quantity;
  fill.rest -= part;
  fill.rest_value -= fill.row.value * share;
  fill.rest_fee -= fill.row.fee * share;
  if (!fill.counted) {
    note_dropped(fill.row.time);
    fill.counted = true;
  }
}

void FillWalk::note_dropped(std::int64_t time) {
  if (!drop_.count) drop_.first_time = time;
  ++drop_.count;
}

void FillWalk::discard(Position& pos) {
  for (std::size_t i = 0; i < pos.entries.size() + pos.exits.size(); ++i) note_dropped(pos.entry_time);
  pos.clear();
}

void FillWalk::reopen(Position& pos, const FillRow& row, int direction, double qty, double value, double fee) {
  open(pos, row, rows_.side_text(row.side), rows_.order_id(row), direction, 0, qty, value, fee);
}

void FillWalk::open(Position& pos, const FillRow& row, const std::string& side_text, std::string order_id,
                    int direction, int sign, double quantity, double value, double fee) {
  if (sign == 0) pos.start(rules_.side_opened(direction), row.time);
  pos.entries.push_back({row.time, side_text, row.price, quantity, value, fee, true, std::move(order_id)});
  pos.entry_value += value;
  pos.entry_fee += fee;
  rules_.entered(pos, value);
  pos.net += direction * quantity;
}

// Makes the position a trade closed at `exit_time`, or a still open one.
void FillWalk::emit(Position& pos, std::optional<std::int64_t> exit_time) {
  const auto place = out_.size();  // in the returned list, part of the id
  const FillRows::Group& group = *group_;
  RawTrade trade;
  if (exit_time) {
    char exit_text[24];
    const auto exit_end = std::to_chars(exit_text, exit_text + sizeof exit_text, *exit_time).ptr;
    trade.id = trade_id(rules_.id_prefix, group.symbol, pos.entry_time,
                        std::string_view(exit_text, exit_end - exit_text), place);
    trade.date = dates_.of(*exit_time);
    trade.exit_time = *exit_time;
    trade.exit_price = average(pos.exit_value, pos.exits);
  } else {
    trade.id = trade_id(rules_.id_prefix, group.symbol, pos.entry_time, "open", place);
    trade.date = dates_.of(pos.entry_time);
    trade.notes = std::string(kOpenTradeNote);
  }
  trade.exchange = std::string(rules_.exchange);
  trade.entry_time = pos.entry_time;
  trade.pair = group.symbol;
  trade.side = pos.trade_side;
  trade.entry_price = average(pos.entry_value, pos.entries);
  trade.volume = pos.entry_value;
  trade.commission = pos.entry_fee + pos.exit_fee;
  rules_.made(trade, pos, exit_time.has_value());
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

}  // namespace pellomar::sync
