#pragma once
// A trade stated as one line, the way the synchronisation and aggregation
// tests give the trades they expect.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync/trade_records.hpp"

namespace pellomar::sync::fixture {

// Summary: what a trader reads of a trade. Full adds the rest of the record:
// exchange, pair, date, times, average prices and volume, then each funding
// event and each fill.
enum class Detail { Summary, Full };

// Amounts to twelve significant digits: exact for what the tests write, deaf
// to the last bits that the order of summing leaves.
inline std::string trade_line(const RawTrade& t, Detail detail = Detail::Summary) {
  double qty = 0;
  for (const auto& f : t.fills)
    if (f.is_entry) qty += f.qty;
  std::string line = fmt::format("{} {} qty={:.12g} pnl={:.12g} funding={:.12g} events={} commission={:.12g} fills={}{}",
                                 t.id, t.side, qty, t.pnl, t.funding, t.funding_events.size(), t.commission,
                                 t.fills.size(), t.notes ? " " + *t.notes : std::string());
  if (detail == Detail::Summary) return line;
  line += fmt::format(" | {} {} {} {}→{} {:.12g}→{:.12g} volume={:.12g}", t.exchange, t.pair, t.date, t.entry_time,
                      t.exit_time, t.entry_price, t.exit_price, t.volume);
  for (const auto& e : t.funding_events) line += fmt::format(" | funding {} {:.12g}", e.time, e.amount);
  for (const auto& f : t.fills)
    line += fmt::format(" | {} {} {} {:.12g}@{:.12g} value={:.12g} fee={:.12g} #{}", f.is_entry ? "in" : "out", f.time,
                        f.side, f.qty, f.price, f.usd_value, f.commission, f.order_id);
  return line;
}

inline std::vector<std::string> describe(const std::vector<RawTrade>& trades, Detail detail = Detail::Summary) {
  std::vector<std::string> out;
  for (const auto& t : trades) out.push_back(trade_line(t, detail));
  return out;
}

}  // namespace pellomar::sync::fixture
