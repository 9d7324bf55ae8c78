#pragma once
// The scanner and signal parameters as a pass uses them (the row itself, its
// reading and writing, are storage's), and the calibration step.
#include <cstdint>

#include "storage/bot_params.hpp"

namespace pellomar::market {

using storage::BotParams;
using storage::kFallbackParams;
using storage::ScreenerParams;

// The four values of a pass that the signal engine uses, fixed for the pass.
struct SignalParams {
  double accel_pct = 0;
  double delta_pct = 0;
  std::int64_t accel_lookback = 0;
  double range_min_pct = 0;
};
inline SignalParams signal_params(const BotParams& p) {
  return {p.accel_pct, p.delta_pct, p.accel_lookback, p.range_min_pct};
}

// One calibration step from the user's timing error (ms) and price error.
struct Calibration {
  std::int64_t lookback;
  double trend_sensitivity;
};
Calibration calibrate(Calibration current, std::int64_t delta_time, double delta_price);

}  // namespace pellomar::market
