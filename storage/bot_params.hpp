#pragma once
// The scanner and signal parameters: the single row (id 1) of `bot_params`.
#include <cstdint>

#include "storage/database.hpp"

namespace pellomar::storage {

struct BotParams {
  double min_volume_usd = 20000000.0;
  double volume_mult = 5.0;
  std::int64_t lookback = 10;
  double trend_sensitivity = 1.0;
  double min_signal_volume = 40000.0;
  double range_min_pct = 2.0;
  double accel_pct = 2.0;
  double delta_pct = 1.0;
  std::int64_t accel_lookback = 5;
};

// The set used when the row cannot be read. It is not the set of column
// defaults: the thresholds fall back to wider values than a fresh row holds.
inline constexpr BotParams kFallbackParams{};

// Reads the whole row. Any failure (no table, no row, NULL or a wrong type in
// any column) gives the whole fallback set: read and fallback values are never
// mixed. Never throws.
BotParams get_scanner_params(Db& db);

// The five columns the screener settings write; values are stored unchanged.
struct ScreenerParams {
  double min_volume_usd = 0;
  double range_min_pct = 0;
  double accel_pct = 0;
  double delta_pct = 0;
  std::int64_t accel_lookback = 0;
};
// Throws DbError when the statement fails; a missing row changes nothing.
void write_screener_params(Db& db, const ScreenerParams& params);

// The two calibrated columns, each read on its own with its own fallback
// (10 and 1.0). Never throw.
std::int64_t read_lookback(Db& db);
double read_trend_sensitivity(Db& db);
// Throws DbError when the statement fails.
void write_calibration(Db& db, std::int64_t lookback, double trend_sensitivity);

}  // namespace pellomar::storage
