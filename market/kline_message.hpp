#pragma once
// Reading kline messages of the three feeds (Binance spot stream, Binance
// futures REST reply, Bybit linear stream) into one shape, and the payload of
// "bot_kline_update". Pure functions: no state, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/state_types.hpp"

namespace pellomar::market {

struct Kline {
  std::string symbol;
  std::string interval;        // as the message names it ("15m" on Binance, "15" on Bybit)
  std::int64_t open_time = 0;  // epoch ms
  double open = 0, high = 0, low = 0, close = 0;
  double quote_volume = 0;
  bool closed = false;

  SimpleCandle candle() const { return {open_time, open, high, low, close, quote_volume}; }
};

// The exchanges write prices and volumes as text: host/decimal_text.hpp reads them.
// A missing, non-integer or out-of-range value reads as 0.
std::int64_t read_int64(const nlohmann::json* value);
bool read_bool(const nlohmann::json* value);

// A combined-stream message: the kline is data.k. Empty when the text is not
// JSON, has no kline object, or its symbol `s` is missing, not text or empty.
std::optional<Kline> parse_binance_stream_message(std::string_view text);

// A /fapi/v1/klines?limit=N reply: a JSON array of one to `most` kline
// arrays, oldest first with rising open times; empty for anything else. The
// symbol is the one requested; the closed flag is always false.
std::vector<Kline> parse_futures_klines_reply(std::string_view body, std::string_view symbol, std::size_t most);

// A /v5/market/kline reply: `result`.`list`, one to `most` kline arrays of
// texts [start, open, high, low, close, volume, turnover], newest first as
// Bybit sends them; returned oldest first (rising open times, else empty).
// Quote volume is the turnover. Empty for anything else.
std::vector<Kline> parse_bybit_klines_reply(std::string_view body, std::string_view symbol, std::size_t most);

// A linear-stream message: topic "kline.{code}.{symbol}" and a non-empty
// `data` array whose last element is the kline. Empty when the text is not
// JSON, `data` is missing, empty or not an array, or the symbol is empty.
std::optional<Kline> parse_bybit_stream_message(std::string_view text);

// Whether open, high, low and close are all positive finite numbers: an empty
// or unreadable number reads as 0, and such a candle is no market information.
bool has_prices(const SimpleCandle& candle);

// The "bot_kline_update" payload: seven keys in alphabetical order, time in
// whole seconds (truncated), numbers that are not finite as null.
nlohmann::json kline_update_payload(const Kline& kline);

}  // namespace pellomar::market
