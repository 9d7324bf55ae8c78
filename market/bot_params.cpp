#include "market/bot_params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellomar::market {

Calibration calibrate(Calibration c, std::int64_t delta_time, double delta_price) {
  // One step per call, whatever the size of the timing error. The stored value
  // is the user's to edit, so the step must not overflow at either end.
  if (delta_time < 0) {
    if (c.lookback < std::numeric_limits<std::int64_t>::max()) ++c.lookback;
  } else if (delta_time > 0) {
    c.lookback = c.lookback > 5 ? c.lookback - 1 : 5;
  }

  if (std::abs(delta_price) > 0.001) {
    double step = std::max(std::abs(delta_price) * 100.0, 0.1);
    if (delta_price > 0) c.trend_sensitivity += step;
    else c.trend_sensitivity = std::max(c.trend_sensitivity - step, 0.1);
  }
  return c;
}

}  // namespace pellomar::market
