#pragma once
// The one state object that commands and tasks share. Each field has its own
// mutex; window_active is a plain atomic flag.
//
// Lock orders, for paths that hold two or more fields at once:
//   signal engine:          symbol_last_signal, last_signal_at, momentum, candle_history
//   get_active_levels:      active_levels, level_blacklist, candle_history
//   proximity tracker:      candle_history, market_time; candle_history, proximity_state
//   set_active_exchange:    active_exchange, top_coins, scanner_restart, db
//   scanner's restore:      active_exchange, db
//   scanner's announcement: active_exchange, top_coins
//   update_screener_params: db, scanner_restart
// No path takes two of them in the opposite order.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/guarded.hpp"
#include "host/state_types.hpp"
#include "platform/sqlite.hpp"

namespace pellomar {

template <class V>
using SymbolMap = std::unordered_map<std::string, V>;

struct AppState {
  explicit AppState(platform::Db connection) : db(std::in_place, std::move(connection)) {}

  Guarded<platform::Db> db;
  Guarded<std::vector<std::string>> top_coins;
  Guarded<std::string> screener_tf{std::in_place, "1h"};
  Guarded<SymbolMap<std::vector<SimpleCandle>>> candle_history;
  Guarded<SymbolMap<std::vector<Level>>> active_levels;
  Guarded<SymbolMap<std::vector<TrendLineDraw>>> active_trendlines;
  Guarded<SymbolMap<std::int64_t>> symbol_last_signal;
  Guarded<SymbolMap<MomentumState>> momentum;
  Guarded<SymbolMap<AssetProfile>> asset_profiles;
  Guarded<SymbolMap<std::vector<std::pair<double, std::int64_t>>>> level_blacklist;
  Guarded<SymbolMap<std::string>> proximity_state;  // by symbol and line (proximity_key)
  Guarded<MarketTime> market_time;
  Guarded<std::string> active_exchange{std::in_place, "binance"};
  Guarded<std::int64_t> last_signal_at{std::in_place, 0};
  Guarded<bool> scanner_restart{std::in_place, false};
  Guarded<ScannerStatus> scanner_status;
  std::atomic<bool> scanner_retry{false};  // cuts the wait before the next pass short
  std::atomic<bool> window_active{true};
};

}  // namespace pellomar
