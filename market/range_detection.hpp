#pragma once
// Range detection: do the recent closes of a symbol sit in a narrow band that
// the current candle is still inside?
#include <optional>
#include <span>
#include <string>

#include "host/state_types.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::market {

// Fewer stored candles than this: never a range.
inline constexpr std::size_t kRangeMinCandles = 20;
// How many of the newest stored closes are looked at.
inline constexpr std::size_t kRangeWindow = 30;
// A band this wide (percent) or wider is a trend, not a range.
inline constexpr double kRangeMaxWidthPct = 15.0;

struct RangeBand {
  double width_pct;  // (max - min) / min x 100
  double high;       // highest close
  double low;        // lowest close
};

// The test itself, on the stored candles (the current kline not among them).
std::optional<RangeBand> detect_range(std::span<const SimpleCandle> stored, const SimpleCandle& current,
                                      double range_min_pct);

struct RangeSignal {
  std::string text;
  std::string drawings_json;
};

// Locks `candle_history` for the symbol's stored candles and runs the test;
// a range comes back as its message and its two drawings.
std::optional<RangeSignal> check_range(AppState& state, const std::string& symbol, const SimpleCandle& current,
                                       double range_min_pct);

}  // namespace pellomar::market
