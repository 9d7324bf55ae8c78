/*
 * Finds positions the exchange lists as open that the walk of the fills cannot account for, and
 * adds to the rows one synthetic opening fill for each, sized and priced from the position list.
 * It walks the rows first to see what the fills alone leave open, then measures each unmatched
 * position's fills. note_beyond runs later, on the trades walked from the extended rows, and
 * recognises those openings by their order id.
 */
#include "sync/binance_beyond.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellomar::sync {
namespace {

// What the walk holds open of one position: the signed size of the open
// records of its symbol (of its side, in hedge mode).
double walked_open(const std::vector<RawTrade>& trades, const std::string& symbol, const std::string& side) {
  // Signed net: entry fills add and exit fills subtract, then a SHORT record's amount is negated,
  // so a short comes out negative like the position list's sizes.
  double net = 0;
  for (const auto& t : trades) {
    if (t.exit_time != 0 || t.pair != symbol || (side != "BOTH" && t.side != side)) continue;
    double qty = 0;
    for (const auto& f : t.fills) qty += f.is_entry ? f.qty : -f.qty;
    net += t.side == "SHORT" ? -qty : qty;
  }
  return net;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> add_openings_beyond(FillRows& rows,
                                                                     const std::map<std::string, std::int64_t>& beyond,
                                                                     const OpenPositions& open_now,
                                                                     const EntryPrices& entry_prices) {
  std::vector<std::pair<std::string, std::string>> opened;
  if (beyond.empty()) return opened;
  // The rows as they stand, walked with open_now, show what the fills alone leave open.
  const auto walked = aggregate(rows, nullptr, &open_now);
  std::vector<nlohmann::json> openings;
  for (const auto& [key, held] : open_now) {
    const auto& [symbol, side] = key;
    auto from = beyond.find(symbol);
    if (from == beyond.end()) continue;
    // Skip when the walk already holds exactly the listed size.
    if (std::fabs(round_qty(walked_open(walked, symbol, side) - held)) <= kQtyEpsilon) continue;
    const int sign = held > 0 ? 1 : -1;
    // What the fills moved, what they added to the position, and the first
    // close whose realised profit tells the entry average.
    double moved = 0, added = 0, added_value = 0;
    // Starts at the instant fills were read from, so the opening precedes both it and any earlier
    // fill.
    std::int64_t first = from->second;
    const FillRow* first_close = nullptr;
    for (const auto& row : rows.rows()) {
      const auto& group = rows.groups()[row.group];
      if (row.funding || group.symbol != symbol || group.position_side != side) continue;
      const double qty = round_qty(row.qty);
      if (qty <= kQtyEpsilon) continue;
      const int direction = rows.side_text(row.side) == "BUY" ? 1 : -1;
      moved += direction * qty;
      first = std::min(first, row.time);
      if (direction == sign) {
        added += qty;
        added_value += qty * row.price;
      } else if (!std::isnan(row.realised_pnl) && (!first_close || row.time < first_close->time)) {
        first_close = &row;
      }
    }
    // Held less what the fills moved, turned positive in the position's direction; for example a
    // long of 3 whose fills bought 1 needs an opening of 2, while a negative result means the
    // fills point the other way.
    const double size = round_qty(held - moved) * sign;
    if (size <= kQtyEpsilon) continue;
    double price = 0;
    if (auto listed = entry_prices.find(key); listed != entry_prices.end() && listed->second > 0)
      price = (listed->second * (size + added) - added_value) / size;
    if (price <= 0 && first_close)
      price = first_close->price - sign * first_close->realised_pnl / round_qty(first_close->qty);
    // Also rules out NaN, and a time of min that would overflow at first − 1.
    if (!(price > 0) || first == std::numeric_limits<std::int64_t>::min()) continue;
    // No realised profit: the walk takes it as an opening for certain.
    openings.push_back({{"symbol", symbol},
                        {"id", 0},
                        {"orderId", kBeyondOrderId},
                        {"side", sign == 1 ? "BUY" : "SELL"},
                        {"positionSide", side},
                        {"price", fmt::format("{}", price)},
                        {"qty", fmt::format("{}", size)},
                        {"commission", "0"},
                        {"commissionAsset", "USDT"},
                        {"time", first - 1}});
    opened.push_back(key);
  }
  // Added only after every position is measured, so no opening enters another position's sums.
  for (const auto& o : openings) rows.add(o);
  return opened;
}

std::vector<std::string> note_beyond(std::vector<RawTrade>& trades) {
  // Fill order ids are held as text, so the id is compared in its written form.
  const std::string placed = std::to_string(kBeyondOrderId);
  std::vector<std::string> noted;
  for (auto& t : trades) {
    if (t.exit_time != 0) continue;
    if (std::none_of(t.fills.begin(), t.fills.end(),
                     [&](const RawFill& f) { return f.is_entry && f.order_id == placed; }))
      continue;
    t.notes = std::string(kBeyondHistoryNote);
    noted.push_back(t.pair);
  }
  return noted;
}

}  // namespace pellomar::sync
