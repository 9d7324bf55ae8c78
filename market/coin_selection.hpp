#pragma once
// Which coins a scanner pass follows, from the exchanges' 24-hour tickers.
// Pure functions over the reply bodies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::market {

struct BinanceTicker {
  std::string symbol;
  std::string quote_volume;  // decimal text, as the exchange sends it
};

// A JSON array of objects that each carry text "symbol" and "quoteVolume".
// Empty when the body is not such a list as a whole (one bad entry spoils it).
std::optional<std::vector<BinanceTicker>> parse_binance_tickers(std::string_view body);

// USDT symbols without "_" whose quote volume reaches `min_volume_usd`,
// largest volume first; equal volumes keep the reply's order.
std::vector<std::string> select_binance(const std::vector<BinanceTicker>& futures, double min_volume_usd);

struct BinanceSplit {
  std::vector<std::string> all;      // the selection, in its order
  std::vector<std::string> spot;     // those that also trade on spot
  std::vector<std::string> futures;  // those that do not
};
BinanceSplit split_by_spot(const std::vector<std::string>& selected, const std::vector<BinanceTicker>& spot);

// Bybit's /v5/market/tickers reply. Empty when the body is not JSON; an empty
// list when result.list is missing or not an array. Reply order is kept.
std::optional<std::vector<std::string>> select_bybit(std::string_view body, double min_volume_usd);

}  // namespace pellomar::market
