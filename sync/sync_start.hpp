#pragma once
// Where an account synchronisation starts, for both exchanges: the one rule
// the synchronisations follow and the page shows.
//
// On a journal with closed trades of the exchange, a while before the newest
// exit (Binance one day; Bybit a week, for closed-PnL records it writes late),
// moved back to the entry of every stored trade that spans that instant and
// of every still-open record, so that each of those positions is rebuilt
// from all its fills; never before `start_time`, the earliest instant asked
// for (a record that entered before it is kept as stored). Without closed
// trades of the exchange: Binance 30 days before `end_time`, Bybit from
// `start_time`.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/sqlite.hpp"

namespace pellomar::sync {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kBinanceOverlapMs = kDayMs;
inline constexpr std::int64_t kBinanceFreshDepthMs = 30 * kDayMs;
inline constexpr std::int64_t kBybitOverlapMs = 7 * kDayMs;

struct SyncPlan {
  std::int64_t start = 0;
  std::set<std::string> stored_pairs;  // pairs of the stored records rebuilt from the start on, and of open ones
};

// `exchange`: "binance" or "bybit". Throws DbError when the journal cannot
// be read.
SyncPlan plan_sync(platform::Db& db, std::string_view exchange, std::int64_t start_time, std::int64_t end_time);

}  // namespace pellomar::sync
