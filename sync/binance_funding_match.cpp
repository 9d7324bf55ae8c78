#include "sync/binance_funding_match.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "sync/aggregation.hpp"
#include "sync/record_fields.hpp"
#include "sync/time_gap.hpp"

namespace pellomar::sync {

namespace {

// An income row of one symbol: its time, amount, place in the input and
// the funding instant it belongs to.
struct Timed {
  std::int64_t time;
  double amount;
  std::size_t order;
  std::int64_t instant = 0;
};

bool earlier(const Timed& a, const Timed& b) { return a.time < b.time; }

using BySymbol = std::unordered_map<std::string, std::vector<Timed>>;

// The rows by symbol, each symbol's sorted by time, so each trade finds its
// rows by bisection; rows of one instant keep their input order.
BySymbol rows_by_symbol(const std::vector<nlohmann::json>& income) {
  BySymbol map;
  for (std::size_t i = 0; i < income.size(); ++i) {
    const auto& r = income[i];
    std::string symbol = fields::text(r, "symbol", "");
    if (symbol.empty()) continue;
    map[std::move(symbol)].push_back({fields::integer(r, "time"), fields::decimal(r, "income"), i});
  }
  for (auto& [symbol, rows] : map) {
    std::stable_sort(rows.begin(), rows.end(), earlier);
    std::vector<std::int64_t> times;
    for (const auto& row : rows) times.push_back(row.time);
    const auto instants = funding_instants(times);
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].instant = instants[k];
  }
  return map;
}

// The rows from `from` to `to`, both included.
std::pair<std::vector<Timed>::const_iterator, std::vector<Timed>::const_iterator> between(
    const std::vector<Timed>& rows, std::int64_t from, std::int64_t to) {
  return {std::lower_bound(rows.begin(), rows.end(), Timed{from, 0, 0}, earlier),
          std::upper_bound(rows.begin(), rows.end(), Timed{to, 0, 0}, earlier)};
}

// The exit instants of the records of each pair that has rows: the trades
// at hand and the stored records kept as they are.
class PairExits {
 public:
  PairExits(const std::vector<RawTrade>& trades, const std::vector<PairTime>& other_exits, const BySymbol& map) {
    for (const auto& t : trades)
      if (t.exit_time != 0 && map.count(t.pair)) exits_[t.pair].push_back(t.exit_time);
    for (const auto& e : other_exits)
      if (e.time != 0 && map.count(e.pair)) exits_[e.pair].push_back(e.time);
  }

  // Whether another record of the pair closes at the instant `t` enters.
  bool at_entry_of(const RawTrade& t) const {
    auto it = exits_.find(t.pair);
    if (it == exits_.end()) return false;
    const auto n = std::count(it->second.begin(), it->second.end(), t.entry_time);
    return n > (t.exit_time == t.entry_time ? 1 : 0);
  }

 private:
  std::unordered_map<std::string, std::vector<std::int64_t>> exits_;
};

// Per pair and instant, the hedge-mode sides whose trades hold its rows.
struct Sides {
  std::vector<std::size_t> longs, shorts;
};
using SharedInstants = std::map<std::pair<std::string, std::int64_t>, Sides>;

// Notes the instants of trade `i`'s rows under its side.
void note_instants(const RawTrade& t, std::size_t i, const std::vector<Timed>& mine, SharedInstants& shared) {
  if (t.side != "LONG" && t.side != "SHORT") return;
  for (std::size_t k = 0; k < mine.size(); ++k) {
    if (k && mine[k].instant == mine[k - 1].instant) continue;
    auto& sides = shared[{t.pair, mine[k].instant}];
    (t.side == "LONG" ? sides.longs : sides.shorts).push_back(i);
  }
}

// Each trade's rows: those within its entry..exit range, less those at its
// entry when another record exits then (a reversal's row is the closing
// one's). `shared` takes the instants they hold.
std::vector<std::vector<Timed>> rows_inside(const std::vector<RawTrade>& trades, const BySymbol& map,
                                            const PairExits& exits, SharedInstants& shared) {
  std::vector<std::vector<Timed>> inside(trades.size());
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const auto& t = trades[i];
    auto it = map.find(t.pair);
    if (it == map.end()) continue;
    // A position still open holds every instant since its entry: it takes
    // none of them (it is paid when it closes), but its hedge-mode other
    // side must not take its rows.
    const std::int64_t until = t.exit_time == 0 ? std::numeric_limits<std::int64_t>::max() : t.exit_time;
    const auto [lo, hi] = between(it->second, t.entry_time, until);
    auto& mine = inside[i];
    if (t.entry_time <= until) mine.assign(lo, hi);
    if (!mine.empty() && mine.front().time == t.entry_time && exits.at_entry_of(t))
      mine.erase(mine.begin(), std::find_if(mine.begin(), mine.end(),
                                            [&](const Timed& row) { return row.time != t.entry_time; }));
    note_instants(t, i, mine, shared);
  }
  return inside;
}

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
// long's. `rate_positive`, the sign of the rate at that instant, says so
// when it is known; else the sign under which the rows' sizes fit the
// positions' sizes best, and where they cannot tell, a positive rate, the
// usual one.
std::vector<bool> long_rows(const std::vector<Timed>& rows, double long_qty, double short_qty,
                            std::optional<bool> rate_positive) {
  double paid = 0, received = 0;
  for (const auto& row : rows) (row.amount < 0 ? paid : received) += std::fabs(row.amount);
  bool positive_rate = true;
  if (rate_positive) {
    positive_rate = *rate_positive;
  } else if (paid > 0 && received > 0 && long_qty > kQtyEpsilon && short_qty > kQtyEpsilon) {
    const double sizes = std::log(long_qty / short_qty);
    const double fit_positive = std::fabs(std::log(paid / received) - sizes);
    const double fit_negative = std::fabs(std::log(received / paid) - sizes);
    positive_rate = fit_positive <= fit_negative;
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
  if (it == by_time.end() || time_gap(it->first, time) > kFundingTimeSlackMs || it->second == 0) return std::nullopt;
  return it->second > 0;
}

// Where one long and one short hold the same instant, each keeps its own
// rows of it and gives up the other's.
void split_shared_instants(const std::vector<RawTrade>& trades, const BySymbol& map, const SharedInstants& shared,
                           const FundingRates* rates, std::vector<std::vector<Timed>>& inside) {
  for (const auto& [key, sides] : shared) {
    if (sides.longs.size() != 1 || sides.shorts.size() != 1) continue;
    const RawTrade& long_trade = trades[sides.longs[0]];
    const RawTrade& short_trade = trades[sides.shorts[0]];
    const std::int64_t last = key.second < std::numeric_limits<std::int64_t>::max() - kFundingTimeSlackMs
                                  ? key.second + kFundingTimeSlackMs
                                  : std::numeric_limits<std::int64_t>::max();
    const auto [lo, hi] = between(map.find(key.first)->second, key.second, last);
    std::vector<Timed> at;
    const std::int64_t instant = key.second;  // a structured binding is no lambda capture for every compiler
    std::copy_if(lo, hi, std::back_inserter(at), [instant](const Timed& row) { return row.instant == instant; });
    const auto is_long = long_rows(at, held_at(long_trade, key.second), held_at(short_trade, key.second),
                                   rate_sign(rates, key.first, key.second));
    for (std::size_t k = 0; k < at.size(); ++k) {
      auto& other = inside[is_long[k] ? sides.shorts[0] : sides.longs[0]];
      other.erase(std::remove_if(other.begin(), other.end(), [&](const Timed& row) { return row.order == at[k].order; }),
                  other.end());
    }
  }
}

}  // namespace

std::vector<std::int64_t> funding_instants(const std::vector<std::int64_t>& sorted_times) {
  std::vector<std::int64_t> out;
  out.reserve(sorted_times.size());
  for (const std::int64_t time : sorted_times)
    out.push_back(!out.empty() && time_gap(time, out.back()) <= kFundingTimeSlackMs ? out.back() : time);
  return out;
}

void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income,
                           const std::vector<PairTime>& other_exits, const FundingRates* rates) {
  const auto map = rows_by_symbol(income);
  if (map.empty()) return;
  SharedInstants shared;
  auto inside = rows_inside(trades, map, PairExits(trades, other_exits, map), shared);
  split_shared_instants(trades, map, shared, rates, inside);
  for (std::size_t i = 0; i < trades.size(); ++i) {
    auto& t = trades[i];
    if (!map.count(t.pair)) continue;
    auto& mine = inside[i];
    if (t.exit_time == 0) mine.clear();
    std::sort(mine.begin(), mine.end(), [](const Timed& a, const Timed& b) { return a.order < b.order; });
    t.funding_events.clear();
    t.funding = 0;
    for (const auto& row : mine) {
      t.funding_events.push_back({row.time, row.amount});
      t.funding += row.amount;
    }
  }
}

std::string funding_not_kept_note(std::int64_t kept_from) {
  return "Биржа не хранит фандинг ранее " + fmt_date(kept_from);
}

void note_funding_not_kept(std::vector<RawTrade>& trades, std::int64_t kept_from) {
  for (auto& t : trades)
    if (t.exit_time != 0 && t.entry_time < kept_from) t.notes = funding_not_kept_note(kept_from);
}

void match_binance_clearance(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income) {
  for (const auto& row : income) {
    const auto symbol = fields::text_view(row, "symbol", "");
    const std::int64_t time = fields::integer(row, "time");
    RawTrade* best = nullptr;
    std::uint64_t best_gap = 0;
    for (auto& t : trades) {
      if (t.pair != symbol || t.entry_time > time || (t.exit_time != 0 && t.exit_time < time)) continue;
      const std::uint64_t gap = t.exit_time == 0 ? std::numeric_limits<std::uint64_t>::max() : time_gap(t.exit_time, time);
      if (!best || gap < best_gap) best = &t, best_gap = gap;
    }
    if (best) best->commission -= fields::decimal(row, "income");
  }
}

}  // namespace pellomar::sync
