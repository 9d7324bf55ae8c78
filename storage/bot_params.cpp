/*
 * Maps the single bot_params row (id 1) to BotParams and back. Reads use lenient helpers that turn
 * a wrong type into no value, and they run inside db_result, so a thrown DbError also becomes no
 * value and the caller substitutes its fallback. Writes update only their own columns of row 1 and
 * let DbError reach the caller.
 */
#include "storage/bot_params.hpp"

#include <optional>

namespace pellomar::storage {
namespace {

// A lenient read: a wrong type is no value (the caller falls back), never a throw.
std::optional<double> read_double(const Stmt& stmt, int col) {
  // A value stored as an integer is accepted and converted to double.
  auto type = stmt.column_type(col);
  if (type != ColumnType::Integer && type != ColumnType::Real) return std::nullopt;
  return stmt.column_double(col);
}

// Only integer storage counts: a real such as 10.0 gives no value and is not truncated.
std::optional<std::int64_t> read_int(const Stmt& stmt, int col) {
  if (stmt.column_type(col) != ColumnType::Integer) return std::nullopt;
  return stmt.column_int64(col);
}

// The SELECT's column order must match the indices 0–8 read below and the field order of the
// BotParams braced initialiser.
std::optional<BotParams> read_row(Db& db) {
  auto stmt = db.prepare(
      "SELECT min_volume_usd, volume_mult, lookback, trend_sensitivity, min_signal_volume, range_min_pct, "
      "accel_pct, delta_pct, accel_lookback FROM bot_params WHERE id=1");
  if (!stmt.step()) return std::nullopt;
  auto min_volume_usd = read_double(stmt, 0);
  auto volume_mult = read_double(stmt, 1);
  auto lookback = read_int(stmt, 2);
  auto trend_sensitivity = read_double(stmt, 3);
  auto min_signal_volume = read_double(stmt, 4);
  auto range_min_pct = read_double(stmt, 5);
  auto accel_pct = read_double(stmt, 6);
  auto delta_pct = read_double(stmt, 7);
  auto accel_lookback = read_int(stmt, 8);
  if (!min_volume_usd || !volume_mult || !lookback || !trend_sensitivity || !min_signal_volume || !range_min_pct ||
      !accel_pct || !delta_pct || !accel_lookback)
    return std::nullopt;
  return BotParams{*min_volume_usd, *volume_mult, *lookback,  *trend_sensitivity, *min_signal_volume,
                   *range_min_pct,  *accel_pct,   *delta_pct, *accel_lookback};
}

// The result is Result<optional<T>>. A thrown error such as a missing table empties the outer
// value, and a missing row or wrong type empties the inner one; either case gives the fallback.
template <class T, class Read>
T read_single(Db& db, const char* sql, T fallback, Read read) {
  auto value = db_result([&]() -> std::optional<T> {
    auto stmt = db.prepare(sql);
    if (!stmt.step()) return std::nullopt;
    return read(stmt, 0);
  });
  return value && *value ? **value : fallback;
}

}  // namespace

BotParams get_scanner_params(Db& db) {
  auto row = db_result([&] { return read_row(db); });
  return row && *row ? **row : kFallbackParams;
}

void write_screener_params(Db& db, const ScreenerParams& p) {
  // The other four value columns keep what they hold.
  db.prepare(
        "UPDATE bot_params SET min_volume_usd=?1, range_min_pct=?2, accel_pct=?3, delta_pct=?4, accel_lookback=?5 "
        "WHERE id=1")
      .bind(1, p.min_volume_usd)
      .bind(2, p.range_min_pct)
      .bind(3, p.accel_pct)
      .bind(4, p.delta_pct)
      .bind(5, p.accel_lookback)
      .run();
}

std::int64_t read_lookback(Db& db) {
  // Example: a NULL or real-stored lookback gives 10.
  return read_single<std::int64_t>(db, "SELECT lookback FROM bot_params WHERE id=1", 10, read_int);
}

double read_trend_sensitivity(Db& db) {
  return read_single<double>(db, "SELECT trend_sensitivity FROM bot_params WHERE id=1", 1.0, read_double);
}

void write_calibration(Db& db, std::int64_t lookback, double trend_sensitivity) {
  db.prepare("UPDATE bot_params SET lookback=?1, trend_sensitivity=?2 WHERE id=1")
      .bind(1, lookback)
      .bind(2, trend_sensitivity)
      .run();
}

}  // namespace pellomar::storage
