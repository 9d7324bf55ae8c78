#include "market/signal_commands.hpp"

#include <fmt/format.h>

#include "host/app_state.hpp"
#include "host/arg_decode.hpp"
#include "market/signal_engine.hpp"
#include "platform/log.hpp"
#include "storage/app_meta.hpp"
#include "storage/db_access.hpp"
#include "storage/signals.hpp"

namespace pellomar::market {
namespace {

void raise_restart(AppState& state) { *state.scanner_restart.lock() = true; }

}  // namespace

CommandResult get_bot_signals(AppState& state) {
  return storage::with_db(state, [](platform::Db& db) {
    return CommandResult::success_encoded(storage::to_json_text(storage::load_recent_signals(db)));
  });
}

CommandResult get_bot_signal_by_id(AppState& state, const std::string& id) {
  return storage::with_db(state, [&](platform::Db& db) {
    auto signal = storage::load_signal(db, id);
    if (!signal) return CommandResult::success(nullptr);
    return CommandResult::success_encoded(storage::to_json_text(*signal));
  });
}

CommandResult get_top_coins(AppState& state) {
  std::vector<std::string> coins = *state.top_coins.lock();
  return CommandResult::success(coins);
}

CommandResult set_screener_tf(AppState& state, const std::string& tf) {
  *state.screener_tf.lock() = tf;
  raise_restart(state);
  return CommandResult::success();
}

CommandResult set_active_exchange(AppState& state, const std::string& exchange) {
  auto active = state.active_exchange.lock();
  // The page tells it at every start: the exchange already followed goes on
  // without a restart of its feeds.
  if (*active != exchange) {
    *active = exchange;
    // The list is the other exchange's: none until this one's first pass.
    state.top_coins.lock()->clear();
    raise_restart(state);  // still under active_exchange: a pass never sees the new name without the flag
  }
  // Kept for the next start, whose first pass then scans this exchange. The
  // choice holds for this run even when the journal cannot keep it.
  return storage::with_db(state, [&](platform::Db& db) {
    storage::write_meta(db, storage::kMetaScreenerExchange, exchange);
    return CommandResult::success();
  });
}

CommandResult update_screener_params(AppState& state, const ScreenerParams& params) {
  return storage::with_db(state, [&](platform::Db& db) {
    storage::write_screener_params(db, params);
    raise_restart(state);
    return CommandResult::success();
  });
}

CommandResult calibrate_bot_params(AppState& state, const std::string& signal_id, std::int64_t delta_time,
                                   double delta_price) {
  return storage::with_db(state, [&](platform::Db& db) {
    platform::log_out(fmt::format("[CALIBRATION] Сигнал: {}, Ошибка времени: {}, Ошибка цены: {:.4f}", short_text(signal_id),
                                  delta_time, delta_price));
    auto next = calibrate({storage::read_lookback(db), storage::read_trend_sensitivity(db)}, delta_time, delta_price);
    storage::write_calibration(db, next.lookback, next.trend_sensitivity);
    platform::log_out(fmt::format("[CALIBRATION] Новые параметры: lookback={}, trend_sensitivity={}", next.lookback,
                                  shortest_decimal(next.trend_sensitivity)));
    return CommandResult::success();
  });
}

}  // namespace pellomar::market
