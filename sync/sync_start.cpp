#include "sync/sync_start.hpp"

#include <algorithm>
#include <limits>

#include "storage/sync_reads.hpp"

namespace pellomar::sync {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

SyncPlan plan_sync(platform::Db& db, std::string_view exchange, std::int64_t start_time, std::int64_t end_time) {
  const bool binance = exchange == "binance";
  const std::int64_t newest = storage::newest_exit(db, exchange);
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
  while (auto entry = storage::earliest_spanning_entry(db, exchange, plan.start, start_time)) plan.start = *entry;
  // The pairs of the stored records rebuilt from the start must be fetched
  // even when they realised nothing in the range.
  plan.stored_pairs = storage::pairs_entered_from(db, exchange, plan.start);
  // An open record beyond reach is kept, but its pair is fetched: fills that
  // close it are then seen (and left out), not taken for a new position.
  plan.stored_pairs.merge(storage::open_pairs(db, exchange));
  return plan;
}

}  // namespace pellomar::sync
