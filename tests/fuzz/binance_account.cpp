// A reply of the Binance account sync (positions, income, fills): read as the
// client reads it, refused or taken as rows, walked into trades and matched
// with funding, as the sync does with every page.
#include <vector>

#include "fuzz/harness.hpp"
#include "net/json_reply.hpp"
#include "sync/aggregation.hpp"
#include "sync/binance_funding_match.hpp"
#include "sync/binance_sync.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/record_fields.hpp"

PELLOMAR_FUZZ_TARGET(binance_account) {
  using namespace pellomar;
  auto read = net::read_json(fuzz::text_of(data, size));
  if (!read.value) return 0;
  const nlohmann::json& reply = *read.value;
  if (!reply.is_array()) {
    (void)sync::refusal_message(reply, "msg", size);
    return 0;
  }
  if (sync::non_record_refusal("Binance", "/fapi/v1/userTrades", reply)) return 0;
  sync::FillRows fills(sync::Venue::Binance);
  sync::SeenNumbers seen;
  sync::take_fills_page(reply, seen, fills);
  std::vector<nlohmann::json> rows(reply.begin(), reply.end());
  sync::OpenPositions open;
  for (const auto& row : rows)
    if (auto symbol = sync::fields::text_view(row, "symbol", ""); !symbol.empty())
      open[{std::string(symbol), sync::fields::text(row, "positionSide", "BOTH")}] += sync::fields::decimal(row, "positionAmt");
  std::vector<sync::DroppedFills> dropped;
  auto trades = sync::aggregate(std::move(fills), &dropped, &open);
  sync::match_binance_funding(trades, rows);
  sync::match_binance_clearance(trades, rows);
  return 0;
}
