/*
 * Registers this area's commands in a command table. Alert commands go first, through their own
 * binder. Then each remaining name is bound to a synchronous body that receives the app state and
 * the positional arguments and forwards them to the market function of the same name.
 * "correct_level" also gets a decoder for its "candles" argument, and it builds its result from an
 * encoded JSON profile.
 */
#include "market/commands.hpp"

#include "host/app_state.hpp"
#include "platform/clock.hpp"
#include "market/alert_commands.hpp"
#include "market/level_analysis.hpp"
#include "market/scanner_status.hpp"
#include "market/signal_commands.hpp"

namespace pellomar::market {

void bind_commands(CommandTable& table) {
  bind_alert_commands(table);

  // Every body here is synchronous and needs the state, which the dispatcher
  // has looked up before the call.
  auto bind = [&](const char* name, auto body) {
    // The inner closure captures `body` by value because `body` is a parameter of the outer lambda
    // and is gone once `bind` returns; capturing it by reference would dangle.
    table.bind_sync(name, [body](const CommandContext& ctx, const Args& args) { return body(*ctx.state, args); });
  };

  bind("get_bot_signals", [](AppState& s, const Args&) { return get_bot_signals(s); });
  bind("get_bot_signal_by_id", [](AppState& s, const Args& a) { return get_bot_signal_by_id(s, a.text(0)); });
  bind("get_top_coins", [](AppState& s, const Args&) { return get_top_coins(s); });
  // The current time is read here, at call time, and handed in.
  bind("get_scanner_status",
       [](AppState& s, const Args&) { return get_scanner_status(s, platform::system_clock().now_ms()); });
  bind("retry_scanner", [](AppState& s, const Args&) { return retry_scanner(s); });
  bind("set_screener_tf", [](AppState& s, const Args& a) { return set_screener_tf(s, a.text(0)); });
  bind("set_active_exchange", [](AppState& s, const Args& a) { return set_active_exchange(s, a.text(0)); });
  bind("update_screener_params", [](AppState& s, const Args& a) {
    // Arguments 0 to 3 are read as doubles and argument 4 as an integer, in the aggregate order of
    // ScreenerParams, so reordering its fields reassigns the values.
    return update_screener_params(s, ScreenerParams{a.f64(0), a.f64(1), a.f64(2), a.f64(3), a.i64(4)});
  });
  bind("calibrate_bot_params",
       [](AppState& s, const Args& a) { return calibrate_bot_params(s, a.text(0), a.i64(1), a.f64(2)); });

  bind("get_active_levels", [](AppState& s, const Args& a) { return get_active_levels(s, a.text(0)); });
  bind("get_active_trendlines", [](AppState& s, const Args& a) { return get_active_trendlines(s, a.text(0)); });
  // The body below reads argument 3 through json() and candles_from_decoded, which relies on the
  // decoder registered here for "candles".
  table.set_decoder("correct_level", "candles", decode_candles);
  bind("correct_level", [](AppState& s, const Args& a) {
    auto profile = correct_level(s, a.text(0), a.f64(1), a.f64(2), candles_from_decoded(a.json(3)));
    // Unlike the other bodies, this one builds its own result: the profile is serialised with
    // profile_json and passed on as already encoded text.
    return CommandResult::success_encoded(profile_json(profile).dump());
  });
}

}  // namespace pellomar::market
