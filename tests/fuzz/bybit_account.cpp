// A reply of the Bybit account sync (closed PnL, executions): the envelope,
// the list's records, the walk into trades and the matching of profits.
#include <vector>

#include "fuzz/harness.hpp"
#include "net/json_reply.hpp"
#include "sync/aggregation.hpp"
#include "sync/bybit_pnl_match.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/record_fields.hpp"

PELLOMAR_FUZZ_TARGET(bybit_account) {
  using namespace pellomar;
  auto read = net::read_json(fuzz::text_of(data, size));
  if (!read.value) return 0;
  const nlohmann::json& reply = *read.value;
  // Any non-zero retCode is treated as a refusal, which is quoted with its retMsg.
  if (sync::fields::whole_number(reply, "retCode") != 0) {
    (void)sync::refusal_message(reply, "retMsg", size);
    return 0;
  }
  // These shape checks must come before operator[] on the const reply, which needs the key to be
  // present.
  if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) return 0;
  const auto& result = reply["result"];
  if (!result.contains("list") || !result["list"].is_array()) return 0;
  const auto& list = result["list"];
  if (sync::non_record_refusal("Bybit", "/v5/execution/list", list)) return 0;
  sync::FillRows fills(sync::Venue::Bybit);
  for (const auto& element : list) fills.add(element);
  // The order list is read before fills is moved into aggregate.
  const auto orders = fills.exec_orders();
  std::vector<nlohmann::json> records(list.begin(), list.end());
  auto trades = sync::aggregate(std::move(fills));
  // The same list is passed both as executions and as closed-PnL records.
  sync::match_bybit_pnl(trades, records, orders);
  return 0;
}
