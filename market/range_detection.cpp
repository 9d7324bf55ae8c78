/*
 * Finds a consolidation range in a symbol's recent stored closes and turns it into a message with
 * two level drawings. check_range locks candle_history, looks up the symbol's stored candles and
 * passes them, with the current kline, to detect_range; the lock stays held until the signal is
 * built.
 */
#include "market/range_detection.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "host/app_state.hpp"
#include "market/signal_engine.hpp"

namespace pellomar::market {

std::optional<RangeBand> detect_range(std::span<const SimpleCandle> stored, const SimpleCandle& current,
                                      double range_min_pct) {
  if (stored.size() < kRangeMinCandles) return std::nullopt;
  // At most kRangeWindow (30) of the newest closes; with 20 to 29 stored, all of them.
  auto window = stored.last(std::min(stored.size(), kRangeWindow));

  double max = 0;
  double min = std::numeric_limits<double>::max();
  for (const auto& c : window) {
    max = std::max(max, c.close);
    min = std::min(min, c.close);
  }
  // No positive spread means no band, and a zero low would make the width divide by zero.
  if (max <= 0 || min <= 0 || max == min) return std::nullopt;

  const double width = (max - min) / min * 100.0;
  // Example: closes from 100 to 110 give width 10% and band 1.5, so closes of 108.5 and up count
  // as near the top.
  const double band = (max - min) * 0.15;
  int near_top = 0;
  int near_bottom = 0;
  for (const auto& c : window) {
    if (max - c.close <= band) ++near_top;
    if (c.close - min <= band) ++near_bottom;
  }
  const bool inside = current.close >= min && current.close <= max;
  if (width >= range_min_pct && width < kRangeMaxWidthPct && near_top >= 2 && near_bottom >= 2 && inside)
    return RangeBand{width, max, min};
  return std::nullopt;
}

std::optional<RangeSignal> check_range(AppState& state, const std::string& symbol, const SimpleCandle& current,
                                       double range_min_pct) {
  auto history = state.candle_history.lock();
  auto it = history->find(symbol);
  if (it == history->end()) return std::nullopt;
  auto band = detect_range(it->second, current, range_min_pct);
  if (!band) return std::nullopt;
  return RangeSignal{fmt::format("📦 Ренж (Консолидация). Разброс: {:.2f}%", band->width_pct),
                     level_drawings(current.time, {{band->high, "#3b82f6"}, {band->low, "#ef4444"}})};
}

}  // namespace pellomar::market
