#include "sync/aggregation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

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
  EXPECT_EQ(trades[0].fills[0].order_id, "123");  // written as digits, read as the number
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
  EXPECT_EQ(agg_bybit({numeric_time})[0].entry_time, 77);  // a number reads as well
}

// ---- positions from before the history ----

// A Binance fill with the profit the exchange says it realised.
json bn_realised(json fill, const char* realised) {
  fill["realizedPnl"] = realised;
  return fill;
}

std::vector<RawTrade> walk_binance(const std::vector<json>& fills, std::vector<DroppedFills>* dropped = nullptr) {
  FillRows rows(Venue::Binance);
  for (const auto& f : fills) rows.add(f);
  return aggregate(std::move(rows), dropped);
}

TEST(AggBinance, FillRealisingNothingOnAFlatWalkOpensUntilACloseContradictsIt) {
  struct Case {
    const char* name;
    std::vector<json> fills;
    std::vector<std::string> want;  // id side pnl, open ones marked
    std::size_t dropped;
  };
  const Case cases[] = {
      // A long from before the history closed at break-even at 1000, then a
      // round trip of the history's own: the buy's profit (0) contradicts
      // closing a short opened at 100, so the sell at 1000 opened nothing.
      {"break-even close of an older long, then a round trip",
       {bn_realised(bn_fill("SELL", "1", "100", "0.1", 1000, 1), "0"),
        bn_realised(bn_fill("BUY", "1", "99", "0.1", 2000, 2), "0"),
        bn_realised(bn_fill("SELL", "1", "108", "0.1", 3000, 3), "9")},
       {"bn_BTCUSDT_2000_3000_0 LONG 9"},
       1},
      // An opening borne out by its close.
      {"opening and its close",
       {bn_realised(bn_fill("BUY", "1", "100", "0", 1000, 1), "0"),
        bn_realised(bn_fill("SELL", "1", "110", "0", 2000, 2), "10")},
       {"bn_BTCUSDT_1000_2000_0 LONG 10"},
       0},
      // Nothing after it tells: a position the history opened stays open.
      {"opening with nothing after it", {bn_realised(bn_fill("BUY", "2", "50", "0", 1000, 1), "0")},
       {"bn_BTCUSDT_1000_open_0 LONG 0 open"},
       0},
      // In a hedge-mode long group a sell can only close.
      {"hedge-mode close at break-even",
       {bn_realised(bn_fill("SELL", "1", "100", "0", 1000, 1, "LONG"), "0"),
        bn_realised(bn_fill("BUY", "1", "100", "0", 2000, 2, "LONG"), "0")},
       {"bn_BTCUSDT_2000_open_0 LONG 0 open"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DroppedFills> dropped;
    std::vector<std::string> got;
    for (const auto& t : walk_binance(c.fills, &dropped))
      got.push_back(fmt::format("{} {} {:g}{}", t.id, t.side, t.pnl, t.exit_time ? "" : " open"));
    EXPECT_EQ(got, c.want);
    std::size_t count = 0;
    for (const auto& d : dropped) count += d.count;
    EXPECT_EQ(count, c.dropped);
  }
}

TEST(AggBinance, ReversalOutOfAnOlderPositionIsRebuiltFromTheLaterClose) {
  // A sell of 2 at 110 closes a long of 1 from before the history (realised
  // 10) and opens a short of 1; a buy of 1 at 105 closes that short
  // (realised 5, the profit of a short entered at 110).
  std::vector<DroppedFills> dropped;
  auto trades = walk_binance({bn_realised(bn_fill("SELL", "2", "110", "0.2", 1000, 1), "10"),
                              bn_realised(bn_fill("BUY", "1", "105", "0.1", 2000, 2), "5")},
                             &dropped);
  ASSERT_EQ(trades.size(), 1u);
  const auto& t = trades[0];
  EXPECT_EQ(t.id, "bn_BTCUSDT_1000_2000_0");
  EXPECT_EQ(t.side, "SHORT");
  EXPECT_DOUBLE_EQ(t.entry_price, 110);
  EXPECT_DOUBLE_EQ(t.exit_price, 105);
  EXPECT_DOUBLE_EQ(t.volume, 110);
  EXPECT_DOUBLE_EQ(t.pnl, 5);
  EXPECT_DOUBLE_EQ(t.commission, 0.2);
  ASSERT_EQ(t.fills.size(), 2u);
  EXPECT_EQ(t.fills[0], (RawFill{1000, "SELL", 110, 1, 110, 0.1, true, "1"}));
  // The part that closed the older long cannot be rebuilt: it is reported.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].count, 1u);
  EXPECT_EQ(dropped[0].first_time, 1000);

  // A close whose profit does not fit an entry at 110 proves nothing.
  auto unproved = walk_binance({bn_realised(bn_fill("SELL", "2", "110", "0.2", 1000, 1), "10"),
                                bn_realised(bn_fill("BUY", "1", "105", "0.1", 2000, 2), "7")});
  EXPECT_TRUE(unproved.empty());
  // Nor can a close as large as the whole reversing fill be its opening part.
  auto too_large = walk_binance({bn_realised(bn_fill("SELL", "1", "110", "0.2", 1000, 1), "10"),
                                 bn_realised(bn_fill("BUY", "1", "105", "0.1", 2000, 2), "5")});
  EXPECT_TRUE(too_large.empty());
}

// ---- Bybit hedge mode ----

json bb_hedge(std::string side, std::string qty, std::string price, std::int64_t time, const char* closed_size,
              int position_index = -1) {
  json j = bb_exec(std::move(side), std::move(qty), std::move(price), "0.01", time);
  if (closed_size) j["closedSize"] = closed_size;
  if (position_index >= 0) j["positionIdx"] = position_index;
  return j;
}

json bb_closed(const char* side, const char* size, std::int64_t created, const char* pnl) {
  return {{"symbol", "BTCUSDT"}, {"side", side}, {"closedSize", size}, {"createdTime", std::to_string(created)},
          {"closedPnl", pnl}};
}

TEST(AggBybit, HedgeModeWalksTheLongAndTheShortApart) {
  // A long and a short of BTC open at once, each closed later with its own
  // closed-PnL record (written seconds after the close).
  const std::vector<json> records = {bb_closed("Sell", "1", 3020, "9.9"), bb_closed("Buy", "1", 4020, "4.9")};
  struct Case {
    const char* name;
    std::vector<json> executions;
  };
  const Case cases[] = {
      {"told by closedSize",
       {bb_hedge("Buy", "1", "100", 1000, "0"), bb_hedge("Sell", "1", "100", 2000, "0"), bb_funding("0.05", 2500),
        bb_hedge("Sell", "1", "110", 3000, "1"), bb_hedge("Buy", "1", "95", 4000, "1")}},
      {"told by positionIdx",
       {bb_hedge("Buy", "1", "100", 1000, nullptr, 1), bb_hedge("Sell", "1", "100", 2000, nullptr, 2),
        bb_funding("0.05", 2500), bb_hedge("Sell", "1", "110", 3000, nullptr, 1),
        bb_hedge("Buy", "1", "95", 4000, nullptr, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trades = agg_bybit(c.executions);
    EXPECT_TRUE(match_bybit_pnl(trades, records).empty());
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].id, "bb_BTCUSDT_1000_3000_0");
    EXPECT_EQ(trades[0].side, "LONG");
    EXPECT_DOUBLE_EQ(trades[0].entry_price, 100);
    EXPECT_DOUBLE_EQ(trades[0].exit_price, 110);
    EXPECT_DOUBLE_EQ(trades[0].pnl, 9.9);
    EXPECT_EQ(trades[1].id, "bb_BTCUSDT_2000_4000_1");
    EXPECT_EQ(trades[1].side, "SHORT");
    EXPECT_DOUBLE_EQ(trades[1].exit_price, 95);
    EXPECT_DOUBLE_EQ(trades[1].pnl, 4.9);
    // A funding execution without a side goes to one position, not both.
    EXPECT_DOUBLE_EQ(trades[0].funding + trades[1].funding, 0.05);
  }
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

TEST(MatchBinanceFunding, HedgeSidesTakeTheirOwnRowsOfAnInstant) {
  // A hedge-mode long (0..10) and short (5..20) both open at the funding
  // instant 8: each side was charged its own row.
  struct Case {
    const char* name;
    double long_qty, short_qty;
    std::vector<std::pair<const char*, double>> rows;  // income text, amount
    double long_funding, short_funding;
  };
  const Case cases[] = {
      {"positive rate: the long pays what the short receives", 1, 1, {{"-0.1", -0.1}, {"0.1", 0.1}}, -0.1, 0.1},
      {"one row only: a payment is the long's", 1, 1, {{"-0.1", -0.1}}, -0.1, 0},
      {"one row only: a receipt is the short's", 1, 1, {{"1", 1}}, 0, 1},
      // Sizes 2 and 1: only the long receiving 0.2 and the short paying 0.1 fit.
      {"negative rate, told by the sizes", 2, 1, {{"0.2", 0.2}, {"-0.1", -0.1}}, 0.2, -0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto long_trade = closed_trade("BTCUSDT", 0, {10});
    long_trade.side = "LONG";
    long_trade.fills[0].qty = c.long_qty;
    auto short_trade = closed_trade("BTCUSDT", 5, {20});
    short_trade.side = "SHORT";
    short_trade.fills[0].qty = c.short_qty;
    std::vector<RawTrade> trades{long_trade, short_trade};
    std::vector<json> rows;
    for (const auto& [text, amount] : c.rows) rows.push_back({{"symbol", "BTCUSDT"}, {"time", 8}, {"income", text}});
    match_binance_funding(trades, rows);
    EXPECT_DOUBLE_EQ(trades[0].funding, c.long_funding);
    EXPECT_DOUBLE_EQ(trades[1].funding, c.short_funding);
    EXPECT_EQ(trades[0].funding_events.size() + trades[1].funding_events.size(), c.rows.size());
  }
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

TEST(MatchBybitPnl, RecordsLagTheirExitBySeconds) {
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10'000})};
  // Bybit writes the record seconds after the close; far beyond that it is
  // another close's, and before the close it is none of this one: both are
  // reported.
  EXPECT_TRUE(match_bybit_pnl(trades, {pnl_record(11'001, "2")}).empty());
  EXPECT_EQ(trades[0].pnl, 2);
  EXPECT_TRUE(match_bybit_pnl(trades, {pnl_record(10'000 + 60'000, "3")}).empty());
  EXPECT_EQ(trades[0].pnl, 3);
  EXPECT_EQ(match_bybit_pnl(trades, {pnl_record(10'000 + 60'001, "2"), pnl_record(9'999, "1.5")}),
            (std::vector<std::size_t>{0, 1}));
  EXPECT_DOUBLE_EQ(trades[0].pnl, 0);
}

TEST(MatchBybitPnl, RecordGoesToItsOrdersExitElseToTheLatestOfItsSide) {
  // A long closed by a sell of 1 at 10'000 (order A), a short closed by a buy
  // of 2 at 10'500 (order B), a long closed by a sell of 3 at 12'000 (order
  // C); the exits' execIds are "2", "b" and "c".
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10'000}), closed_trade("BTCUSDT", 100, {10'500}),
                                      closed_trade("BTCUSDT", 200, {12'000})};
  trades[1].fills[1].side = "BUY";
  trades[1].fills[1].qty = 2;
  trades[1].fills[1].order_id = "b";
  trades[2].fills[1].qty = 3;
  trades[2].fills[1].order_id = "c";
  const ExecOrders orders = {{"2", "A"}, {"b", "B"}, {"c", "C"}, {"x", "X"}};
  auto record = [](const char* side, std::int64_t created, const char* pnl, const char* order) {
    json r = {{"symbol", "BTCUSDT"}, {"side", side}, {"closedSize", "1"}, {"createdTime", std::to_string(created)},
              {"closedPnl", pnl}};
    if (*order) r["orderId"] = order;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<json> records;
    std::vector<double> pnl;
    std::vector<std::size_t> unmatched;
  };
  const Case cases[] = {
      // Named orders decide, whatever the times and sizes say.
      {"by order", {record("Sell", 10'600, "6", "C"), record("Buy", 10'050, "4", "B"), record("Sell", 12'010, "1", "A")},
       {1, 4, 6}, {}},
      // An order whose exit lies outside the history matches nothing.
      {"order not in the history", {record("Sell", 10'010, "5", "Z"), record("Sell", 10'010, "5", "X")}, {0, 0, 0},
       {0, 1}},
      // Without an order id: the latest exit of its side at or before it.
      {"by time and side",
       {record("Sell", 10'600, "1", ""), record("Buy", 10'600, "4", ""), record("Buy", 10'400, "9", ""),
        record("Sell", 12'000, "6", ""), record("", 12'030, "2", "")},
       {1, 4, 8}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_bybit_pnl(trades, c.records, orders), c.unmatched);
    for (std::size_t i = 0; i < trades.size(); ++i) EXPECT_DOUBLE_EQ(trades[i].pnl, c.pnl[i]) << i;
  }
}

TEST(MatchBybitPnl, OrdersAreReadAsTextOnly) {
  // An execution's orderId is taken as Bybit sends it, a text; anything else
  // names no order, and a record of that order then matches nothing.
  FillRows rows(Venue::Bybit);
  auto with_order = [](json e, json order) {
    if (!order.is_null()) e["orderId"] = std::move(order);
    return e;
  };
  rows.add(with_order(bb_exec("Buy", "1", "100", "0", 1000), "A"));
  rows.add(with_order(bb_exec("Sell", "1", "110", "0", 2000), "B"));
  rows.add(with_order(bb_exec("Buy", "1", "100", "0", 3000), 77));
  rows.add(with_order(bb_exec("Sell", "1", "110", "0", 4000), ""));
  rows.add(with_order(bb_exec("Buy", "1", "100", "0", 5000), nullptr));
  rows.add(with_order(bb_funding("0.1", 5500), "F"));
  const ExecOrders orders = rows.exec_orders();
  EXPECT_EQ(orders, (ExecOrders{{"e1000Buy", "A"}, {"e2000Sell", "B"}}));
  auto trades = aggregate(std::move(rows));
  ASSERT_EQ(trades.size(), 3u);
  auto record = [](const char* order, std::int64_t created, const char* pnl) {
    return json{{"symbol", "BTCUSDT"}, {"orderId", order}, {"createdTime", std::to_string(created)}, {"closedPnl", pnl}};
  };
  EXPECT_EQ(match_bybit_pnl(trades, {record("B", 2100, "10"), record("77", 4100, "10")}, orders),
            (std::vector<std::size_t>{1}));
  EXPECT_DOUBLE_EQ(trades[0].pnl, 10);
  EXPECT_DOUBLE_EQ(trades[1].pnl, 0);
}

TEST(MatchBybitPnl, OneRecordPerClosingOrderCountedOnce) {
  // A trade closed by two orders gets both records; a record after the exits
  // of two trades goes to the later exit only.
  auto trades = std::vector<RawTrade>{closed_trade("BTCUSDT", 0, {10'000, 20'000}), closed_trade("BTCUSDT", 20'100, {20'400}),
                                      closed_trade("ETHUSDT", 0, {20'000})};
  trades[2].pnl = 7;
  match_bybit_pnl(trades, {pnl_record(10'050, "1"), pnl_record(20'010, "2"), pnl_record(20'410, "4")});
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

namespace pellomar::sync {
namespace {

// The walk's rules on what it alone sees when a position's opening lies
// beyond reach: the fills' realised profit and the position list at the end
// tell a break-even close of an older position from an opening, and a
// same-price re-entry after it. Each case is a real history's fills in the
// range, with Binance's realizedPnl of each.
TEST(AggBinance, BreakEvenClosesAndReentriesAgainstThePositionList) {
  struct Case {
    const char* name;
    std::vector<json> fills;
    OpenPositions open_now;
    std::vector<std::string> want;  // id side qty pnl
  };
  auto f = [](const char* side, const char* qty, const char* price, std::int64_t time, const char* realised) {
    return bn_realised(bn_fill(side, qty, price, "0", time, time), realised);
  };
  const Case cases[] = {
      {"an opening added to and closed in two parts: +13",
       {f("BUY", "1", "100", 1000, "0"), f("BUY", "1", "102", 2000, "0"), f("SELL", "1", "105", 3000, "4"),
        f("SELL", "1", "110", 4000, "9")},
       {},
       {"bn_BTCUSDT_1000_4000_0 LONG 2 13"}},
      {"an older long closed in two halves at break-even, then a -5 round trip",
       {f("SELL", "0.5", "100", 1000, "0"), f("SELL", "0.5", "100", 2000, "0"), f("BUY", "1", "100", 3000, "0"),
        f("SELL", "1", "95", 4000, "-5")},
       {},
       {"bn_BTCUSDT_3000_4000_0 LONG 1 -5"}},
      {"an older long closed at break-even, the account flat",
       {f("SELL", "2", "100", 1000, "0")},
       {},
       {}},
      {"an older short closed at break-even, re-entered long at its price and held",
       {f("BUY", "1", "100", 1000, "0"), f("BUY", "1", "100", 2000, "0")},
       {{{"BTCUSDT", "BOTH"}, 1}},
       {"bn_BTCUSDT_2000_open_0 LONG 1 0"}},
      {"an older long closed at break-even, then a buy still held",
       {f("SELL", "1", "100", 1000, "0"), f("BUY", "1", "99", 2000, "0")},
       {{{"BTCUSDT", "BOTH"}, 1}},
       {"bn_BTCUSDT_2000_open_0 LONG 1 0"}},
      {"an opening held at the end as the list says",
       {f("SELL", "1", "100", 1000, "0")},
       {{{"BTCUSDT", "BOTH"}, -1}},
       {"bn_BTCUSDT_1000_open_0 SHORT 1 0"}},
  };
  for (const auto& c : cases) {
    FillRows rows(Venue::Binance);
    for (const auto& fill : c.fills) rows.add(fill);
    std::vector<std::string> got;
    for (const auto& t : aggregate(std::move(rows), nullptr, &c.open_now)) {
      double qty = 0;
      for (const auto& p : t.fills)
        if (p.is_entry) qty += p.qty;
      got.push_back(fmt::format("{} {} {:g} {:g}", t.id, t.side, qty, t.pnl));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace pellomar::sync
