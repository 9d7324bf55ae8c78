#pragma once
// The screener's commands: stored signals, the followed coins, and the
// settings that make the scanner start a new pass (the restart flag).
#include <cstdint>
#include <string>

#include "host/command.hpp"
#include "market/bot_params.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::market {

// At most 50 stored signals, newest first.
CommandResult get_bot_signals(AppState& state);
// The stored signal of that id, or null.
CommandResult get_bot_signal_by_id(AppState& state, const std::string& id);
CommandResult get_top_coins(AppState& state);

// Each stores its value unchecked and raises `scanner_restart`.
CommandResult set_screener_tf(AppState& state, const std::string& tf);
CommandResult set_active_exchange(AppState& state, const std::string& exchange);
// Raises the flag only when the UPDATE succeeded.
CommandResult update_screener_params(AppState& state, const ScreenerParams& params);

// Adjusts `lookback` and `trend_sensitivity` from the user's timing and price
// errors; raises nothing, since no pass reads them.
CommandResult calibrate_bot_params(AppState& state, const std::string& signal_id, std::int64_t delta_time,
                                   double delta_price);

}  // namespace pellomar::market
