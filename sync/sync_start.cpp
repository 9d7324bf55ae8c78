#include "sync/sync_start.hpp"

#include <algorithm>
#include <limits>

namespace pellomar::sync {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t newest_exit(platform::Db& db, const std::string& exchange) {
  auto st = db.prepare("SELECT COALESCE(MAX(exit_time), 0) FROM trades WHERE exchange=?1");
  st.bind(1, exchange);
  if (!st.step() || st.column_type(0) != platform::ColumnType::Integer) return 0;
  return st.column_int64(0);
}

}  // namespace

SyncPlan plan_sync(platform::Db& db, std::string_view exchange_name, std::int64_t start_time, std::int64_t end_time) {
  const std::string exchange(exchange_name);
  const bool binance = exchange == "binance";
  const std::int64_t newest = newest_exit(db, exchange);
  SyncPlan plan;
  if (newest > 0) plan.start = saturating_sub(newest, binance ? kBinanceOverlapMs : kBybitOverlapMs);
  else plan.start = binance ? saturating_sub(end_time, kBinanceFreshDepthMs) : start_time;
  // Bybit reads no further back than asked for.
  if (!binance) plan.start = std::max(plan.start, start_time);

  // A position that opened before the start and is stored as closed after
  // it (or is stored as still open) is rebuilt from all its fills: start at
  // its entry. One that opened before `start_time` cannot be, and is kept as
  // stored. Moving back can reach further spanning trades, so repeat until
  // nothing moves.
  for (;;) {
    auto st = db.prepare(
        "SELECT MIN(entry_time) FROM trades WHERE exchange=?3 AND entry_time < ?1 AND entry_time >= ?2 "
        "AND (exit_time >= ?1 OR exit_time = 0)");
    st.bind(1, plan.start).bind(2, start_time).bind(3, exchange);
    if (!st.step() || st.column_type(0) != platform::ColumnType::Integer) break;
    plan.start = st.column_int64(0);
  }
  plan.stored_pairs = rebuilt_pairs(db, exchange, plan.start);
  // An open record beyond reach is kept, but its pair is fetched: fills that
  // close it are then seen (and left out), not taken for a new position.
  auto open = db.prepare("SELECT DISTINCT pair FROM trades WHERE exchange=?1 AND exit_time = 0");
  open.bind(1, exchange);
  while (open.step())
    if (open.column_type(0) == platform::ColumnType::Text) plan.stored_pairs.insert(open.column_text(0));
  return plan;
}

std::set<std::string> rebuilt_pairs(platform::Db& db, const std::string& exchange, std::int64_t start) {
  auto st = db.prepare("SELECT DISTINCT pair FROM trades WHERE exchange=?1 AND entry_time >= ?2");
  st.bind(1, exchange).bind(2, start);
  std::set<std::string> out;
  while (st.step())
    if (st.column_type(0) == platform::ColumnType::Text) out.insert(st.column_text(0));
  return out;
}

}  // namespace pellomar::sync
