// The screener's REST replies: Binance's futures and spot tickers, Bybit's
// tickers, the futures klines poll and Bybit's klines. The first byte picks
// the reader.
#include "fuzz/harness.hpp"
#include "market/coin_selection.hpp"
#include "market/kline_message.hpp"

PELLOMAR_FUZZ_TARGET(screener_reply) {
  using namespace pellomar;
  if (size == 0) return 0;
  const auto body = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto tickers = market::parse_binance_tickers(body)) {
        auto chosen = market::select_binance(*tickers, 1e6);
        (void)market::split_by_spot(chosen, *tickers);
      }
      break;
    case 1: (void)market::select_bybit(body, 1e6); break;
    case 2: (void)market::parse_futures_klines_reply(body, "BTCUSDT", 1000); break;
    default: (void)market::parse_bybit_klines_reply(body, "BTCUSDT", 1000); break;
  }
  return 0;
}
