#include "sync/aggregation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "storage/journal_date.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;

json bn_fill(std::string side, std::string qty, std::string price, std::string fee, std::int64_t time,
             std::int64_t order_id = 7, const char* position_side = "BOTH", const char* symbol = "BTCUSDT") {
  json j = {{"symbol", symbol}, {"side", side},          {"qty", qty},  {"price", price},
            {"commission", fee}, {"time", time},         {"orderId", order_id}};
  if (position_side) j["positionSide"] = position_side;
  return j;
}

json bb_exec(std::string side, std::string qty, std::string price, std::string fee, std::int64_t time,
             const char* type = "Trade", const char* symbol = "BTCUSDT") {
  const double value = std::stod(qty) * std::stod(price);
  json j = {{"symbol", symbol}, {"side", side}, {"execQty", qty}, {"execPrice", price}, {"execValue", std::to_string(value)},
            {"execFee", fee}, {"execTime", std::to_string(time)}, {"execId", "e" + std::to_string(time) + side}};
  if (type) j["execType"] = type;
  return j;
}

json bb_funding(std::string fee, std::int64_t time, const char* symbol = "BTCUSDT") {
  return {{"symbol", symbol}, {"execType", "Funding"}, {"execFee", fee}, {"execTime", std::to_string(time)},
          {"execId", "f" + std::to_string(time)}};
}

RawTrade closed_trade(std::string pair, std::int64_t entry, std::vector<std::int64_t> exits) {
  RawTrade t;
  t.pair = std::move(pair);
  t.entry_time = entry;
  t.exit_time = exits.empty() ? 0 : exits.back();
  t.fills.push_back({entry, "BUY", 1, 1, 1, 0, true, "1"});
  for (auto e : exits) t.fills.push_back({e, "SELL", 1, 1, 1, 0, false, "2"});
  return t;
}

// ---- Binance walk ----

TEST(AggBinance, OneWayRoundTrip) {
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0.1", 1000, 11), bn_fill("SELL", "0.4", "110", "0.04", 2000, 12),
                             bn_fill("SELL", "0.6", "120", "0.06", 3000, 13)});
  ASSERT_EQ(trades.size(), 1u);
  const auto& t = trades[0];
  EXPECT_EQ(t.id, "bn_BTCUSDT_1000_3000_0");
  EXPECT_EQ(t.exchange, "binance");
  EXPECT_EQ(t.date, storage::fmt_date(3000));
  EXPECT_EQ(t.entry_time, 1000);
  EXPECT_EQ(t.exit_time, 3000);
  EXPECT_EQ(t.pair, "BTCUSDT");
  EXPECT_EQ(t.side, "LONG");
  EXPECT_DOUBLE_EQ(t.entry_price, 100);
  EXPECT_DOUBLE_EQ(t.exit_price, 116);
  EXPECT_DOUBLE_EQ(t.volume, 100);
  EXPECT_DOUBLE_EQ(t.pnl, 16);
  EXPECT_DOUBLE_EQ(t.commission, 0.2);
  EXPECT_EQ(t.funding, 0);
  EXPECT_TRUE(t.funding_events.empty());
  EXPECT_FALSE(t.notes.has_value());
  ASSERT_EQ(t.fills.size(), 3u);
  EXPECT_EQ(t.fills[0], (RawFill{1000, "BUY", 100, 1, 100, 0.1, true, "11"}));
  EXPECT_EQ(t.fills[1].time, 2000);
  EXPECT_FALSE(t.fills[1].is_entry);
  EXPECT_DOUBLE_EQ(t.fills[1].usd_value, 44);
  EXPECT_DOUBLE_EQ(t.fills[1].commission, 0.04);
  EXPECT_EQ(t.fills[2].order_id, "13");
  EXPECT_EQ(t.fills[2].side, "SELL");
}

TEST(AggBinance, ReversalClosesAndOpensInOneRecord) {
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0", 1000), bn_fill("SELL", "1.5", "110", "0.15", 2000)});
  ASSERT_EQ(trades.size(), 2u);
  const auto& closed = trades[0];
  EXPECT_EQ(closed.id, "bn_BTCUSDT_1000_2000_0");
  ASSERT_EQ(closed.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(closed.fills[1].qty, 1);
  EXPECT_DOUBLE_EQ(closed.fills[1].usd_value, 110);
  EXPECT_DOUBLE_EQ(closed.fills[1].commission, 0.1);
  EXPECT_DOUBLE_EQ(closed.pnl, 10);

  const auto& open = trades[1];
  EXPECT_EQ(open.id, "bn_BTCUSDT_2000_open_1");
  EXPECT_EQ(open.side, "SHORT");
  EXPECT_EQ(open.entry_time, 2000);
  EXPECT_EQ(open.exit_time, 0);
  EXPECT_EQ(open.exit_price, 0);
  EXPECT_EQ(open.pnl, 0);
  EXPECT_DOUBLE_EQ(open.entry_price, 110);
  EXPECT_DOUBLE_EQ(open.volume, 55);
  EXPECT_DOUBLE_EQ(open.commission, 0.05);
  EXPECT_EQ(open.date, storage::fmt_date(2000));
  EXPECT_EQ(open.notes, std::optional<std::string>("Открыта"));
  ASSERT_EQ(open.fills.size(), 1u);
  EXPECT_TRUE(open.fills[0].is_entry);
  EXPECT_DOUBLE_EQ(open.fills[0].qty, 0.5);
}

TEST(AggBinance, ShortRoundTripProfitAndPartlyClosedOpenPosition) {
  // A short that closes with profit, then a long reduced but not closed: the
  // open record carries every fee but no profit.
  auto trades = agg_binance({bn_fill("SELL", "2", "50", "0.2", 1), bn_fill("BUY", "2", "40", "0.2", 2),
                             bn_fill("BUY", "1", "10", "0.1", 3), bn_fill("SELL", "0.25", "20", "0.05", 4)});
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].side, "SHORT");
  EXPECT_DOUBLE_EQ(trades[0].pnl, 20);
  EXPECT_EQ(trades[1].id, "bn_BTCUSDT_3_open_1");
  EXPECT_EQ(trades[1].pnl, 0);
  EXPECT_DOUBLE_EQ(trades[1].commission, 0.15);
  EXPECT_EQ(trades[1].fills.size(), 2u);
}

TEST(AggBinance, HedgeModeGroupsBySideText) {
  auto trades = agg_binance({
      bn_fill("SELL", "1", "100", "0", 1000, 1, "SHORT"),
      bn_fill("BUY", "1", "100", "0", 1500, 2, "LONG"),
      bn_fill("BUY", "1", "90", "0", 2000, 3, "SHORT"),
      bn_fill("SELL", "1", "120", "0", 2500, 4, "LONG"),
      bn_fill("BUY", "1", "1", "0", 3000, 5, nullptr),  // no positionSide: one-way group
  });
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].side, "SHORT");
  EXPECT_DOUBLE_EQ(trades[0].pnl, 10);
  EXPECT_EQ(trades[1].side, "LONG");
  EXPECT_DOUBLE_EQ(trades[1].pnl, 20);
  EXPECT_EQ(trades[2].side, "LONG");
  EXPECT_EQ(trades[2].id, "bn_BTCUSDT_3000_open_2");

  // A hedge-mode "SHORT" group is named SHORT whatever its fills do.
  auto odd = agg_binance({bn_fill("BUY", "1", "100", "0", 1, 1, "SHORT"), bn_fill("SELL", "1", "100", "0", 2, 1, "SHORT")});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].side, "SHORT");
}

TEST(AggBinance, EqualTimesKeepInputOrderAndEntriesComeFirst) {
  // At time 2000 the sell comes first in the input: it closes the long and the
  // buy opens a new one. Swapped, the buy would enlarge instead.
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0", 1000, 1), bn_fill("SELL", "1", "110", "0", 2000, 2),
                             bn_fill("BUY", "1", "105", "0", 2000, 3)});
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id, "bn_BTCUSDT_1000_2000_0");
  EXPECT_EQ(trades[1].id, "bn_BTCUSDT_2000_open_1");

  // Input not in time order; an exit part made before an entry part of the
  // same time is listed after it.
  auto mixed = agg_binance({bn_fill("SELL", "1", "130", "0", 3000, 4), bn_fill("BUY", "1", "100", "0", 1000, 1),
                            bn_fill("SELL", "0.5", "110", "0", 2000, 2), bn_fill("BUY", "0.5", "120", "0", 2000, 3)});
  ASSERT_EQ(mixed.size(), 1u);
  std::vector<std::string> order;
  for (const auto& f : mixed[0].fills) order.push_back(f.order_id + (f.is_entry ? "in" : "out"));
  EXPECT_EQ(order, (std::vector<std::string>{"1in", "3in", "2out", "4out"}));
  EXPECT_DOUBLE_EQ(mixed[0].pnl, 25);
}

TEST(AggBinance, QuantityRounding) {
  struct Case {
    const char* qty;
    bool makes_part;
    double rounded;
  } cases[] = {
      {"0.000000004", false, 0}, {"0.00000001", false, 0}, {"0.00000002", true, 0.00000002},
      {"0.123456789", true, 0.12345679}, {"0", false, 0},
      {"-1", false, 0}, {"abc", false, 0}, {"1e-9", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty);
    auto trades = agg_binance({bn_fill("BUY", c.qty, "100", "0.5", 1000)});
    ASSERT_EQ(trades.size(), c.makes_part ? 1u : 0u);
    if (!c.makes_part) continue;
    EXPECT_DOUBLE_EQ(trades[0].fills[0].qty, c.rounded);
    EXPECT_DOUBLE_EQ(trades[0].commission, 0.5);
  }
  // A skipped record's fee is not counted.
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0.1", 1), bn_fill("SELL", "0.000000004", "100", "9", 2)});
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0].commission, 0.1);
}

TEST(AggBinance, DefaultsForMissingFields) {
  json no_order = {{"symbol", "X"}, {"qty", "1"}, {"price", "1"}, {"time", 5}, {"orderId", "123"}};
  json bare = {{"qty", "1"}, {"price", "2"}};
  json lower = {{"symbol", "X"}, {"side", "sell"}, {"qty", "1"}, {"price", "1"}, {"time", 6}};
  json empty_symbol = {{"symbol", ""}, {"qty", "1"}, {"price", "1"}};
  auto trades = agg_binance({no_order, bare, lower, empty_symbol});
  ASSERT_EQ(trades.size(), 3u);
  // "X": buy (default side), then "sell" upper-cased closes it.
  EXPECT_EQ(trades[0].id, "bn_X_5_6_0");
  EXPECT_EQ(trades[0].fills[0].order_id, "0");
  EXPECT_EQ(trades[0].fills[0].side, "BUY");
  EXPECT_EQ(trades[0].fills[1].side, "SELL");
  EXPECT_EQ(trades[1].pair, "UNK");
  EXPECT_EQ(trades[1].id, "bn_UNK_0_open_1");
  EXPECT_EQ(trades[2].pair, "");
  EXPECT_TRUE(agg_binance({}).empty());
}

TEST(AggBinance, OtherSideTextIsASell) {
  auto trades = agg_binance({bn_fill("BUY", "1", "10", "0", 1), bn_fill("HOLD", "1", "12", "0", 2)});
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].fills[1].side, "HOLD");
  EXPECT_DOUBLE_EQ(trades[0].pnl, 2);
}

// ---- Bybit walk ----

TEST(AggBybit, FundingGoesToTheTradeItFallsInto) {
  auto trades = agg_bybit({bb_exec("Buy", "1", "100", "0.1", 1000), bb_funding("0.5", 1500),
                           bb_exec("Sell", "1", "110", "0.1", 2000), bb_funding("0.7", 2500)});
  ASSERT_EQ(trades.size(), 1u);  // the funding after the close is dropped
  const auto& t = trades[0];
  EXPECT_EQ(t.id, "bb_BTCUSDT_1000_2000_0");
  EXPECT_EQ(t.exchange, "bybit");
  EXPECT_EQ(t.pnl, 0);
  EXPECT_DOUBLE_EQ(t.funding, 0.5);
  EXPECT_EQ(t.funding_events, (std::vector<FundingEvent>{{1500, 0.5}}));
  EXPECT_EQ(t.fills[0].side, "BUY");
  EXPECT_EQ(t.fills[0].order_id, "e1000Buy");

  auto open = agg_bybit({bb_funding("0.2", 500), bb_exec("Sell", "2", "10", "0", 1000), bb_funding("0.3", 3000)});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "bb_BTCUSDT_1000_open_0");
  EXPECT_EQ(open[0].side, "SHORT");
  // Funding paid before the position opened was another position's.
  EXPECT_DOUBLE_EQ(open[0].funding, 0.3);
  EXPECT_EQ(open[0].funding_events, (std::vector<FundingEvent>{{3000, 0.3}}));
}

TEST(AggBybit, ExecutionKinds) {
  // No execType: a fill. Settle: ignored. Liquidation and ADL: fills, so the
  // position closes instead of staying open for ever.
  auto trades = agg_bybit({bb_exec("Buy", "1", "100", "0", 1000, nullptr), bb_exec("Sell", "1", "90", "0", 1500, "Settle"),
                           bb_exec("Sell", "0.6", "80", "0", 2000, "BustTrade"),
                           bb_exec("Sell", "0.4", "80", "0", 2000, "AdlTrade")});
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].id, "bb_BTCUSDT_1000_2000_0");
  EXPECT_EQ(trades[0].fills.size(), 3u);

  json no_id = bb_exec("Buy", "1", "1", "0", 1);
  no_id.erase("execId");
  auto open = agg_bybit({no_id});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].fills[0].order_id, "");
}

TEST(AggBybit, UsesTheExchangeValueAndTextTimes) {
  json e = {{"symbol", "ETHUSDT"}, {"side", "Buy"},  {"execQty", "2"},     {"execPrice", "10"},
            {"execValue", "21"},   {"execFee", "1"}, {"execTime", "+77"},  {"execId", "a"}};
  auto trades = agg_bybit({e});
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].entry_time, 77);
  EXPECT_DOUBLE_EQ(trades[0].volume, 21);
  EXPECT_DOUBLE_EQ(trades[0].entry_price, 10.5);
  json numeric_time = e;
  numeric_time["execTime"] = 77;
  EXPECT_EQ(agg_bybit({numeric_time})[0].entry_time, 0);
}

// ---- executions held by stored records ----

TEST(FillRows, HeldPartsAreTakenOnceAcrossFillsOfOneOrder) {
  // Two fills of one order at one instant share the key; a stored record
  // holds 1.5 of their 2, all of it closing.
  FillRows rows(Venue::Binance);
  rows.add(bn_fill("BUY", "1", "100", "0.1", 1000, 5));
  rows.add(bn_fill("BUY", "1", "100", "0.1", 1000, 5));
  rows.add(bn_fill("BUY", "1", "100", "0.1", 2000, 5));  // another instant: not held
  HeldParts held{{held_key("BTCUSDT", "5", 1000), {1.5, 1.5}}};
  rows.release_held(held);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows.rows()[0].qty, 0.5);
  EXPECT_DOUBLE_EQ(rows.rows()[0].value, 50);
  EXPECT_DOUBLE_EQ(rows.rows()[0].fee, 0.05);
  EXPECT_DOUBLE_EQ(rows.rows()[1].qty, 1);
  EXPECT_DOUBLE_EQ(rows.rows()[1].time, 2000);
}

TEST(FillRows, HeldClosingPartLeavesTheOpeningRest) {
  // A Bybit sell of 2 closed a stored long of 1 and opened a short of 1.
  FillRows rows(Venue::Bybit);
  json sell = bb_exec("Sell", "2", "110", "0.02", 3000);
  sell["closedSize"] = "1";
  rows.add(sell);
  rows.add(bb_exec("Buy", "1", "90", "0", 4000));
  HeldParts held{{held_key("BTCUSDT", "e3000Sell", 3000), {1, 1}}};
  rows.release_held(held);
  auto trades = aggregate(std::move(rows));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].side, "SHORT");
  EXPECT_DOUBLE_EQ(trades[0].volume, 110);
  EXPECT_DOUBLE_EQ(trades[0].commission, 0.01);
}

// ---- matching ----

TEST(MatchBinanceFunding, InclusiveBoundsAndReplacement) {
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 1000, {5000}), closed_trade("ETHUSDT", 1000, {5000}),
                                      closed_trade("BTCUSDT", 6000, {})};
  trades[1].funding = 9;
  trades[1].funding_events = {{1, 9}};
  std::vector<json> rows = {
      {{"symbol", "BTCUSDT"}, {"time", 999}, {"income", "-1"}},
      {{"symbol", "BTCUSDT"}, {"time", 5000}, {"income", "-0.25"}},
      {{"symbol", "BTCUSDT"}, {"time", 1000}, {"income", "0.5"}},
      {{"symbol", "BTCUSDT"}, {"time", 5001}, {"income", "-2"}},
      {{"symbol", ""}, {"time", 2000}, {"income", "3"}},
      {{"time", 2000}, {"income", "3"}},
  };
  match_binance_funding(trades, rows);
  // Row order, not time order.
  EXPECT_EQ(trades[0].funding_events, (std::vector<FundingEvent>{{5000, -0.25}, {1000, 0.5}}));
  EXPECT_DOUBLE_EQ(trades[0].funding, 0.25);
  EXPECT_EQ(trades[1].funding, 9);  // no rows of its symbol: unchanged
  EXPECT_TRUE(trades[2].funding_events.empty());  // open: exit 0
  EXPECT_EQ(trades[2].funding, 0);

  auto before = trades;
  match_binance_funding(trades, {});
  EXPECT_EQ(trades, before);
}

TEST(MatchBinanceFunding, HedgePositionsBothReceiveTheRow) {
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10}), closed_trade("BTCUSDT", 5, {20})};
  match_binance_funding(trades, {{{"symbol", "BTCUSDT"}, {"time", 8}, {"income", "1"}}});
  EXPECT_EQ(trades[0].funding, 1);
  EXPECT_EQ(trades[1].funding, 1);
}

TEST(MatchBinanceFunding, RowAtAReversalGoesToThePositionThatWasOpen) {
  // A long closed at 10 by the fill that opened a short: the row charged at
  // 10 is the long's. So is one at 30, where a kept stored record exits.
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10}), closed_trade("BTCUSDT", 10, {20}),
                                      closed_trade("BTCUSDT", 30, {40})};
  match_binance_funding(trades,
                        {{{"symbol", "BTCUSDT"}, {"time", 10}, {"income", "-1"}},
                         {{"symbol", "BTCUSDT"}, {"time", 30}, {"income", "-2"}},
                         {{"symbol", "BTCUSDT"}, {"time", 35}, {"income", "-4"}}},
                        {{"BTCUSDT", 30}, {"ETHUSDT", 10}});
  EXPECT_EQ(trades[0].funding_events, (std::vector<FundingEvent>{{10, -1}}));
  EXPECT_TRUE(trades[1].funding_events.empty());
  EXPECT_EQ(trades[2].funding_events, (std::vector<FundingEvent>{{35, -4}}));
}

json pnl_record(std::int64_t created, const char* pnl, const char* symbol = "BTCUSDT") {
  return {{"symbol", symbol}, {"createdTime", std::to_string(created)}, {"closedPnl", pnl}};
}

TEST(MatchBybitPnl, WindowOfOneSecond) {
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10'000})};
  match_bybit_pnl(trades, {pnl_record(11'000, "2")});
  EXPECT_EQ(trades[0].pnl, 2);
  match_bybit_pnl(trades, {pnl_record(11'001, "2")});
  EXPECT_EQ(trades[0].pnl, 0);
  match_bybit_pnl(trades, {pnl_record(9'000, "1.5"), pnl_record(10'500, "2")});
  EXPECT_DOUBLE_EQ(trades[0].pnl, 3.5);
}

TEST(MatchBybitPnl, OneRecordPerClosingOrderCountedOnce) {
  // A trade closed by two orders gets both records; a record near the exits
  // of two trades goes to the nearer exit only.
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10'000, 20'000}), closed_trade("BTCUSDT", 20'100, {20'400}),
                                      closed_trade("ETHUSDT", 0, {20'000})};
  trades[2].pnl = 7;
  match_bybit_pnl(trades, {pnl_record(10'050, "1"), pnl_record(20'010, "2"), pnl_record(20'390, "4")});
  EXPECT_DOUBLE_EQ(trades[0].pnl, 3);
  EXPECT_DOUBLE_EQ(trades[1].pnl, 4);
  EXPECT_EQ(trades[2].pnl, 7);  // no records of its symbol

  // The partial close of a still-open position claims its own record.
  auto with_open = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {1000}), closed_trade("BTCUSDT", 1500, {})};
  with_open[1].fills.push_back({1800, "SELL", 1, 0.5, 0.5, 0, false, "3"});
  match_bybit_pnl(with_open, {pnl_record(1000, "1"), pnl_record(1800, "5")});
  EXPECT_EQ(with_open[0].pnl, 1);
  EXPECT_EQ(with_open[1].pnl, 0);
}

TEST(MatchBybitPnl, EmptyOrUnusableRecordsChangeNothing) {
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {1000})};
  trades[0].pnl = 3;
  match_bybit_pnl(trades, {});
  EXPECT_EQ(trades[0].pnl, 3);
  match_bybit_pnl(trades, {pnl_record(1000, "1", "")});
  EXPECT_EQ(trades[0].pnl, 3);
  // Extreme times neither overflow nor match.
  match_bybit_pnl(trades, {{{"symbol", "BTCUSDT"}, {"createdTime", "-9223372036854775808"}, {"closedPnl", "1"}},
                           {{"symbol", "BTCUSDT"}, {"createdTime", "9223372036854775807"}, {"closedPnl", "1"}}});
  EXPECT_EQ(trades[0].pnl, 0);
}

}  // namespace
}  // namespace pellomar::sync
