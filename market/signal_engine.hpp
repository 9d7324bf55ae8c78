#pragma once
// The signal engine: every one-minute kline of every followed symbol passes
// through process_kline_update, which may raise one "momentum",
// "continuation" or "range" signal, store it in `bot_signals` and announce it
// with "bot_signal_triggered". It also keeps the per-symbol candle history.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/state_types.hpp"
#include "market/bot_params.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace pellomar {
class AppHandle;
struct AppState;
}
namespace pellomar::platform {
class Db;
}

namespace pellomar::market {

// Most candles kept per symbol.
inline constexpr std::size_t kCandleHistoryLimit = 50;
// Cool-downs, in ms of the monotonic clock: between any two signals, and per symbol.
inline constexpr std::int64_t kGlobalCooldownMs = 3'000;
inline constexpr std::int64_t kSymbolCooldownMs = 300'000;

// Handles one kline (the running minute arrives many times; `closed` is not
// read). Reports nothing: a signal that cannot be stored is dropped, but the
// cool-downs and the momentum state move on as if it had been. Calls never
// overlap (they hold the cool-down locks throughout), so a feed can call it
// inline. Does nothing before the state is registered.
void process_kline_update(const std::string& symbol, const SimpleCandle& candle, bool closed,
                          const SignalParams& params, AppHandle& app, const std::filesystem::path& db_path,
                          const platform::Clock& clock = platform::system_clock());

// Folds the exchange's own one-minute candles into a symbol's history, as
// corrections that raise no signal: each replaces the minute of the same open
// time (a partial minute broken off by a drop becomes the complete one) or
// fills a missing minute in its place; the newest kCandleHistoryLimit are
// kept. Candles without prices are passed over. Takes candle_history alone.
void fold_minutes(AppState& state, const std::string& symbol, const std::vector<SimpleCandle>& candles);

// The open time of the newest minute kept for `symbol`, if any.
std::optional<std::int64_t> last_minute(AppState& state, const std::string& symbol);

// Stores one signal as id "bot_{symbol}_{time}" (a duplicate id keeps the
// first row) and then emits "bot_signal_triggered". Fails with the database's
// text, with nothing emitted.
Result<void> save_bot_signal(platform::Db& db, AppHandle& app, std::string_view symbol, std::string_view kind,
                             std::string_view text, std::int64_t time_ms, std::string_view drawings_json);

std::string signal_id(std::string_view symbol, std::int64_t time_ms);

// A number as the shortest decimal text that reads back as the same double,
// never in exponent form, without a trailing ".0" (2.0 -> "2").
std::string shortest_decimal(double value);

// One dashed "level" drawing at the candle's open time (whole seconds).
struct LevelMark {
  double price;
  std::string_view color;
};
// The compact drawings array of a signal (a price that is not finite is
// written null, so the text stays JSON), e.g.
// [{"tool":"level","start":{"time":T,"price":P},"end":null,"color":"#22c55e","width":1,"style":"dashed"}]
std::string level_drawings(std::int64_t open_time_ms, std::initializer_list<LevelMark> marks);

}  // namespace pellomar::market
