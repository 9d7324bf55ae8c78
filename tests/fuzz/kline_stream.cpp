// The kline streams' messages (Binance spot, Bybit linear), as the feeds read
// every WebSocket text message, and the event made of a kline read.
#include "fuzz/harness.hpp"
#include "market/kline_message.hpp"

PELLOMAR_FUZZ_TARGET(kline_stream) {
  using namespace pellomar;
  const auto text = fuzz::text_of(data, size);
  if (auto k = market::parse_binance_stream_message(text)) (void)market::kline_update_payload(*k).dump();
  if (auto k = market::parse_bybit_stream_message(text)) (void)market::kline_update_payload(*k).dump();
  return 0;
}
