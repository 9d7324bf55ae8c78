#include "sync/aggregation.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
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

class Walker {
 public:
  Walker(const FillRows& rows, std::vector<RawTrade>& out, std::vector<DroppedFills>* dropped)
      : rows_(rows), binance_(rows.venue() == Venue::Binance), out_(out), dropped_(dropped) {}

  void walk(const FillRows::Group& group, std::vector<FillRow>::iterator first, std::vector<FillRow>::iterator last) {
    auto by_time = [](const FillRow& a, const FillRow& b) { return a.time < b.time; };
    // The exchanges send each symbol's history in time order already.
    if (!std::is_sorted(first, last, by_time)) std::stable_sort(first, last, by_time);
    Position pos;
    DroppedFills drop{group.symbol, group.position_side, 0, 0};
    for (auto it = first; it != last; ++it) step(group, pos, *it, drop);
    if (std::fabs(pos.net) > kQtyEpsilon) emit(group, pos, std::nullopt);
    if (drop.count && dropped_) dropped_->push_back(std::move(drop));
  }

 private:
  void step(const FillRows::Group& group, Position& pos, const FillRow& rec, DroppedFills& drop) {
    if (rec.funding) {
      // Funding is charged on the position open at its time. While the walk
      // knows none, it was a position opened before the history at hand, or
      // a stored record's that is kept (and holds it already).
      if (std::fabs(pos.net) <= kQtyEpsilon) return;
      pos.pending.push_back({rec.time, rec.fee});
      pos.pending_sum += rec.fee;
      return;
    }
    const double q = round_qty(rec.qty);
    if (q <= kQtyEpsilon) return;
    const std::string& side = rows_.side_text(rec.side);
    std::string order_id = rows_.order_id(rec);
    const int d = side == "BUY" ? 1 : -1;
    double r = q, v = rec.value, f = rec.fee;
    // What the exchange says this record closed and the walk has not seen
    // opened: a position opened before the fetched history. No trade can be
    // built from that part.
    double unseen_close = rec.closed_qty;
    bool counted = false;
    auto drop_part = [&](double part) {
      const double k = part / q;
      r -= part;
      v -= rec.value * k;
      f -= rec.fee * k;
      if (!counted) {
        if (!drop.count) drop.first_time = rec.time;
        ++drop.count;
        counted = true;
      }
    };
    // Binance names no quantity, only the profit the fill realised; a fill
    // that realises some against a flat position closes nothing the walk knows.
    const bool profit_known = binance_ && !std::isnan(rec.realised_pnl);
    if (profit_known && rec.realised_pnl != 0 && std::fabs(pos.net) <= kQtyEpsilon) {
      drop_part(r);
      return;
    }
    double closed_profit = 0, closed_value = 0;  // of the parts of this fill that closed (Binance)
    for (;;) {
      const int s = pos.net > kQtyEpsilon ? 1 : pos.net < -kQtyEpsilon ? -1 : 0;
      if (s == 0 && unseen_close > kQtyEpsilon) {
        const double part = std::min(r, unseen_close);
        unseen_close -= part;
        drop_part(part);
        if (r <= kQtyEpsilon) return;
      }
      if (s == 0 || s == d) {
        open(group, pos, rec, side, std::move(order_id), d, s, r, v, f);
        return;
      }
      const double p = std::min(r, std::fabs(pos.net));
      const double k = p / q;
      const double part_value = rec.value * k;
      const double part_fee = rec.fee * k;
      unseen_close = std::max(0.0, unseen_close - p);
      double avg = 0;
      if (binance_) {
        avg = std::fabs(pos.net) > kQtyEpsilon ? pos.cost / std::fabs(pos.net) : 0.0;
        const double profit = pos.net > kQtyEpsilon    ? (rec.price - avg) * p
                              : pos.net < -kQtyEpsilon ? (avg - rec.price) * p
                                                       : 0.0;
        pos.realised += profit;
        pos.cost -= avg * p;
        closed_profit += profit;
        closed_value += rec.price * p;
      }
      const bool last_part = r - p <= kQtyEpsilon;  // then the id is not needed again
      pos.exits.push_back(
          {rec.time, side, rec.price, p, part_value, part_fee, false, last_part ? std::move(order_id) : order_id});
      pos.exit_value += part_value;
      pos.exit_fee += part_fee;
      pos.net += d * p;
      if (std::fabs(pos.net) < kQtyEpsilon) {
        emit(group, pos, rec.time);
        pos.net = 0;
      }
      r -= p;
      v -= part_value;
      f -= part_fee;
      if (r <= kQtyEpsilon) return;
      // The fill goes on past the position the walk knows. Only when the
      // exchange's profit is that of the part closed was that position all
      // there was, and the rest opens the next one; otherwise the rest closes
      // more of a position opened before the history (a break-even close
      // included), and opening with it would leave a phantom.
      if (profit_known && std::fabs(rec.realised_pnl - closed_profit) > kProfitTolerance * closed_value + 1e-6) {
        drop_part(r);
        return;
      }
    }
  }

  void open(const FillRows::Group& group, Position& pos, const FillRow& rec, const std::string& side_text,
            std::string order_id, int d, int s, double r, double v, double f) {
    if (s == 0) {
      std::string side = d == 1 ? "LONG" : "SHORT";
      // Hedge-mode groups are named by their position side.
      if (binance_ && group.position_side != "BOTH") side = group.position_side;
      pos.start(std::move(side), rec.time);
    }
    pos.entries.push_back({rec.time, side_text, rec.price, r, v, f, true, std::move(order_id)});
    pos.entry_value += v;
    pos.entry_fee += f;
    if (binance_) pos.cost += v;
    pos.net += d * r;
  }

  // Emits the position as closed at `exit_time`, or as still open.
  void emit(const FillRows::Group& group, Position& pos, std::optional<std::int64_t> exit_time) {
    const auto n = out_.size();
    const char* prefix = binance_ ? "bn" : "bb";
    RawTrade t;
    if (exit_time) {
      char exit_text[24];
      const auto exit_end = std::to_chars(exit_text, exit_text + sizeof exit_text, *exit_time).ptr;
      t.id = trade_id(prefix, group.symbol, pos.entry_time, std::string_view(exit_text, exit_end - exit_text), n);
      t.date = dates_.of(*exit_time);
      t.exit_time = *exit_time;
      t.exit_price = average(pos.exit_value, pos.exits);
      t.pnl = binance_ ? pos.realised : 0.0;
    } else {
      t.id = trade_id(prefix, group.symbol, pos.entry_time, "open", n);
      t.date = dates_.of(pos.entry_time);
      t.notes = std::string(kOpenTradeNote);
    }
    t.exchange = binance_ ? "binance" : "bybit";
    t.entry_time = pos.entry_time;
    t.pair = group.symbol;
    t.side = pos.trade_side;
    t.entry_price = average(pos.entry_value, pos.entries);
    t.volume = pos.entry_value;
    if (!binance_) {
      t.funding = pos.pending_sum;
      t.funding_events = std::move(pos.pending);
      pos.pending.clear();
      pos.pending_sum = 0;
    }
    t.commission = pos.entry_fee + pos.exit_fee;
    // Both lists are in time order already (records are walked sorted); the
    // merge takes the entry first when times are equal.
    t.fills.reserve(pos.entries.size() + pos.exits.size());
    std::merge(std::make_move_iterator(pos.entries.begin()), std::make_move_iterator(pos.entries.end()),
               std::make_move_iterator(pos.exits.begin()), std::make_move_iterator(pos.exits.end()),
               std::back_inserter(t.fills), [](const RawFill& a, const RawFill& b) { return a.time < b.time; });
    pos.entries.clear();
    pos.exits.clear();
    out_.push_back(std::move(t));
  }

  const FillRows& rows_;
  bool binance_;
  std::vector<RawTrade>& out_;
  std::vector<DroppedFills>* dropped_;
  DateMemo dates_;
};

}  // namespace

std::vector<RawTrade> aggregate(FillRows rows, std::vector<DroppedFills>* dropped) {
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
  Walker walker(rows, out, dropped);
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

void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits) {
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
  for (auto& t : trades) {
    auto it = map.find(t.pair);
    if (it == map.end()) continue;
    const auto& rows = it->second;
    auto lo = std::lower_bound(rows.begin(), rows.end(), Timed{t.entry_time, 0, 0}, earlier);
    auto hi = std::upper_bound(rows.begin(), rows.end(), Timed{t.exit_time, 0, 0}, earlier);
    std::vector<Timed> inside;
    if (t.entry_time <= t.exit_time) inside.assign(lo, hi);
    if (!inside.empty() && inside.front().time == t.entry_time && reversal_entry(t))
      inside.erase(inside.begin(), std::find_if(inside.begin(), inside.end(),
                                                [&](const Timed& row) { return row.time != t.entry_time; }));
    std::sort(inside.begin(), inside.end(), [](const Timed& a, const Timed& b) { return a.order < b.order; });
    t.funding_events.clear();
    t.funding = 0;
    for (const auto& row : inside) {
      t.funding_events.push_back({row.time, row.amount});
      t.funding += row.amount;
    }
  }
}

void match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed) {
  constexpr std::uint64_t kWindowMs = 1000;
  auto map = rows_by_symbol(closed, "createdTime", true, "closedPnl");
  if (map.empty()) return;

  // Every exit part of every trade of a symbol competes for that symbol's
  // records; each record goes to the nearest exit within the window (the
  // earlier trade in list order on a tie) and is counted there only. Exits
  // of a still-open position take their records too, so those records are not
  // counted in a neighbouring closed trade, but an open position keeps 0.
  struct Exit {
    std::int64_t time;
    std::size_t trade;
  };
  std::unordered_map<std::string, std::vector<Exit>> exits;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (!map.count(trades[i].pair)) continue;
    auto& list = exits[trades[i].pair];
    for (const auto& f : trades[i].fills)
      if (!f.is_entry) list.push_back({f.time, i});
  }
  std::vector<double> pnl(trades.size(), 0.0);
  for (auto& [symbol, list] : exits) {
    std::stable_sort(list.begin(), list.end(), [](const Exit& a, const Exit& b) { return a.time < b.time; });
    for (const auto& rec : map[symbol]) {
      auto it = std::lower_bound(list.begin(), list.end(), rec.time, [](const Exit& e, std::int64_t t) {
        return e.time < t && gap(e.time, t) > kWindowMs;
      });
      const Exit* best = nullptr;
      std::uint64_t best_gap = 0;
      for (; it != list.end() && (it->time <= rec.time || gap(it->time, rec.time) <= kWindowMs); ++it) {
        const std::uint64_t g = gap(it->time, rec.time);
        if (!best || g < best_gap || (g == best_gap && it->trade < best->trade)) {
          best = &*it;
          best_gap = g;
        }
      }
      if (best) pnl[best->trade] += rec.amount;
    }
  }
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (trades[i].exit_time == 0 || !map.count(trades[i].pair)) continue;
    trades[i].pnl = pnl[i];
  }
}

}  // namespace pellomar::sync
