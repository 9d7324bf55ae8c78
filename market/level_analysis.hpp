#pragma once
// The level-analysis commands: the known levels and trend lines of a symbol,
// and the user's correction of a proposed level, which adapts that asset's
// profile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "host/state_types.hpp"
#include "platform/result.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::market {

// One candle given to correct_level.
struct Candle {
  std::int64_t ts = 0;
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;
};

// Reads the `candles` argument: each element an object with the six keys
// (each required and at most once, others ignored) or an array of exactly six
// values in the order ts, open, high, low, close, volume. `raw_args` is the
// whole arguments text, which still shows repeated keys. Answers a list of
// six-value arrays, or what was wrong.
Result<nlohmann::json> decode_candles(const nlohmann::json& value, std::string_view raw_args);
// The decoded form back as candles.
std::vector<Candle> candles_from_decoded(const nlohmann::json& decoded);

CommandResult get_active_levels(AppState& state, const std::string& symbol);
CommandResult get_active_trendlines(AppState& state, const std::string& symbol);
AssetProfile correct_level(AppState& state, const std::string& ticker, double bot_price, double user_price,
                           const std::vector<Candle>& candles);

// Records keep their declared key order on the way to the page.
nlohmann::ordered_json level_json(const Level& level);
nlohmann::ordered_json trendline_json(const TrendLineDraw& line);
nlohmann::ordered_json profile_json(const AssetProfile& profile);

}  // namespace pellomar::market
