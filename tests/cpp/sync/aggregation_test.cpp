#include "sync/aggregation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "cpp/sync/trade_lines.hpp"
#include "storage/journal_date.hpp"

namespace pellomar::sync {
namespace {

using fixture::describe;
using fixture::Detail;
using nlohmann::json;

// The local date of an epoch-ms time, as a trade's date is written.
std::string day(std::int64_t ms) { return storage::fmt_date(ms); }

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
  EXPECT_EQ(describe(trades, Detail::Full),
            std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_1000_3000_0 LONG qty=1 pnl=16 funding=0 events=0 commission=0.2 fills=3"
                " | binance BTCUSDT {} 1000→3000 100→116 volume=100"
                " | in 1000 BUY 1@100 value=100 fee=0.1 #11"
                " | out 2000 SELL 0.4@110 value=44 fee=0.04 #12"
                " | out 3000 SELL 0.6@120 value=72 fee=0.06 #13",
                day(3000))});
}

TEST(AggBinance, ReversalClosesAndOpensInOneRecord) {
  // The sell of 1.5 closes the long with two thirds of its value and fee, and
  // opens a short of 0.5 with the rest.
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0", 1000), bn_fill("SELL", "1.5", "110", "0.15", 2000)});
  EXPECT_EQ(describe(trades, Detail::Full),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_1000_2000_0 LONG qty=1 pnl=10 funding=0 events=0 commission=0.1 fills=2"
                            " | binance BTCUSDT {} 1000→2000 100→110 volume=100"
                            " | in 1000 BUY 1@100 value=100 fee=0 #7"
                            " | out 2000 SELL 1@110 value=110 fee=0.1 #7",
                            day(2000)),
                fmt::format("bn_BTCUSDT_2000_open_1 SHORT qty=0.5 pnl=0 funding=0 events=0 commission=0.05 fills=1 Открыта"
                            " | binance BTCUSDT {} 2000→0 110→0 volume=55"
                            " | in 2000 SELL 0.5@110 value=55 fee=0.05 #7",
                            day(2000)),
            }));
}

TEST(AggBinance, ShortRoundTripProfitAndPartlyClosedOpenPosition) {
  // A short that closes with profit, then a long reduced but not closed: the
  // open record carries every fee but no profit.
  auto trades = agg_binance({bn_fill("SELL", "2", "50", "0.2", 1), bn_fill("BUY", "2", "40", "0.2", 2),
                             bn_fill("BUY", "1", "10", "0.1", 3), bn_fill("SELL", "0.25", "20", "0.05", 4)});
  EXPECT_EQ(describe(trades), (std::vector<std::string>{
                                  "bn_BTCUSDT_1_2_0 SHORT qty=2 pnl=20 funding=0 events=0 commission=0.4 fills=2",
                                  "bn_BTCUSDT_3_open_1 LONG qty=1 pnl=0 funding=0 events=0 commission=0.15 fills=2 Открыта",
                              }));
}

TEST(AggBinance, HedgeModeGroupsBySideText) {
  auto trades = agg_binance({
      bn_fill("SELL", "1", "100", "0", 1000, 1, "SHORT"),
      bn_fill("BUY", "1", "100", "0", 1500, 2, "LONG"),
      bn_fill("BUY", "1", "90", "0", 2000, 3, "SHORT"),
      bn_fill("SELL", "1", "120", "0", 2500, 4, "LONG"),
      bn_fill("BUY", "1", "1", "0", 3000, 5, nullptr),  // no positionSide: one-way group
  });
  EXPECT_EQ(describe(trades), (std::vector<std::string>{
                                  "bn_BTCUSDT_1000_2000_0 SHORT qty=1 pnl=10 funding=0 events=0 commission=0 fills=2",
                                  "bn_BTCUSDT_1500_2500_1 LONG qty=1 pnl=20 funding=0 events=0 commission=0 fills=2",
                                  "bn_BTCUSDT_3000_open_2 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта",
                              }));

  // A hedge-mode "SHORT" group is named SHORT whatever its fills do.
  auto odd = agg_binance({bn_fill("BUY", "1", "100", "0", 1, 1, "SHORT"), bn_fill("SELL", "1", "100", "0", 2, 1, "SHORT")});
  EXPECT_EQ(describe(odd),
            std::vector<std::string>{"bn_BTCUSDT_1_2_0 SHORT qty=1 pnl=0 funding=0 events=0 commission=0 fills=2"});
}

TEST(AggBinance, EqualTimesKeepInputOrderAndEntriesComeFirst) {
  // At time 2000 the sell comes first in the input: it closes the long and the
  // buy opens a new one. Swapped, the buy would enlarge instead.
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0", 1000, 1), bn_fill("SELL", "1", "110", "0", 2000, 2),
                             bn_fill("BUY", "1", "105", "0", 2000, 3)});
  EXPECT_EQ(describe(trades), (std::vector<std::string>{
                                  "bn_BTCUSDT_1000_2000_0 LONG qty=1 pnl=10 funding=0 events=0 commission=0 fills=2",
                                  "bn_BTCUSDT_2000_open_1 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта",
                              }));

  // Input not in time order; an exit part made before an entry part of the
  // same time is listed after it. The half sold at 110 takes 5; the rest, at
  // a cost of 50 + 60 for 1, is sold at 130 for 20 more.
  auto mixed = agg_binance({bn_fill("SELL", "1", "130", "0", 3000, 4), bn_fill("BUY", "1", "100", "0", 1000, 1),
                            bn_fill("SELL", "0.5", "110", "0", 2000, 2), bn_fill("BUY", "0.5", "120", "0", 2000, 3)});
  EXPECT_EQ(describe(mixed, Detail::Full),
            std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_1000_3000_0 LONG qty=1.5 pnl=25 funding=0 events=0 commission=0 fills=4"
                " | binance BTCUSDT {} 1000→3000 106.666666667→123.333333333 volume=160"
                " | in 1000 BUY 1@100 value=100 fee=0 #1"
                " | in 2000 BUY 0.5@120 value=60 fee=0 #3"
                " | out 2000 SELL 0.5@110 value=55 fee=0 #2"
                " | out 3000 SELL 1@130 value=130 fee=0 #4",
                day(3000))});
}

TEST(AggBinance, QuantityRounding) {
  struct Case {
    const char* qty;
    const char* rounded;  // the part's quantity; none when the record makes no part
  } cases[] = {
      {"0.000000004", nullptr}, {"0.00000001", nullptr}, {"0.00000002", "2e-08"}, {"0.123456789", "0.12345679"},
      {"0", nullptr},           {"-1", nullptr},         {"abc", nullptr},      {"1e-9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty);
    std::vector<std::string> want;
    if (c.rounded)
      want.push_back(fmt::format(
          "bn_BTCUSDT_1000_open_0 LONG qty={} pnl=0 funding=0 events=0 commission=0.5 fills=1 Открыта", c.rounded));
    EXPECT_EQ(describe(agg_binance({bn_fill("BUY", c.qty, "100", "0.5", 1000)})), want);
  }
  // A skipped record's fee is not counted.
  auto trades = agg_binance({bn_fill("BUY", "1", "100", "0.1", 1), bn_fill("SELL", "0.000000004", "100", "9", 2)});
  EXPECT_EQ(describe(trades),
            std::vector<std::string>{"bn_BTCUSDT_1_open_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0.1 fills=1 Открыта"});
}

TEST(AggBinance, DefaultsForMissingFields) {
  json no_order = {{"symbol", "X"}, {"qty", "1"}, {"price", "1"}, {"time", 5}, {"orderId", "123"}};
  json bare = {{"qty", "1"}, {"price", "2"}};
  json lower = {{"symbol", "X"}, {"side", "sell"}, {"qty", "1"}, {"price", "1"}, {"time", 6}};
  json empty_symbol = {{"symbol", ""}, {"qty", "1"}, {"price", "1"}};
  // "X": a buy (the default side) whose order id is written as digits, read as
  // the number; then "sell", upper-cased, without an order id, closes it. No
  // symbol is "UNK"; an empty one is a group of its own.
  EXPECT_EQ(describe(agg_binance({no_order, bare, lower, empty_symbol}), Detail::Full),
            (std::vector<std::string>{
                fmt::format("bn_X_5_6_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=2"
                            " | binance X {} 5→6 1→1 volume=1"
                            " | in 5 BUY 1@1 value=1 fee=0 #123"
                            " | out 6 SELL 1@1 value=1 fee=0 #0",
                            day(6)),
                fmt::format("bn_UNK_0_open_1 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"
                            " | binance UNK {} 0→0 2→0 volume=2"
                            " | in 0 BUY 1@2 value=2 fee=0 #0",
                            day(0)),
                fmt::format("bn__0_open_2 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"
                            " | binance  {} 0→0 1→0 volume=1"
                            " | in 0 BUY 1@1 value=1 fee=0 #0",
                            day(0)),
            }));
  EXPECT_TRUE(agg_binance({}).empty());
}

TEST(AggBinance, OtherSideTextIsASell) {
  auto trades = agg_binance({bn_fill("BUY", "1", "10", "0", 1), bn_fill("HOLD", "1", "12", "0", 2)});
  EXPECT_EQ(describe(trades, Detail::Full),
            std::vector<std::string>{fmt::format("bn_BTCUSDT_1_2_0 LONG qty=1 pnl=2 funding=0 events=0 commission=0 fills=2"
                                                 " | binance BTCUSDT {} 1→2 10→12 volume=10"
                                                 " | in 1 BUY 1@10 value=10 fee=0 #7"
                                                 " | out 2 HOLD 1@12 value=12 fee=0 #7",
                                                 day(2))});
}

// ---- Bybit walk ----

TEST(AggBybit, FundingGoesToTheTradeItFallsInto) {
  // The funding after the close is dropped; the closed PnL comes later.
  auto trades = agg_bybit({bb_exec("Buy", "1", "100", "0.1", 1000), bb_funding("0.5", 1500),
                           bb_exec("Sell", "1", "110", "0.1", 2000), bb_funding("0.7", 2500)});
  EXPECT_EQ(describe(trades, Detail::Full),
            std::vector<std::string>{fmt::format(
                "bb_BTCUSDT_1000_2000_0 LONG qty=1 pnl=0 funding=0.5 events=1 commission=0.2 fills=2"
                " | bybit BTCUSDT {} 1000→2000 100→110 volume=100"
                " | funding 1500 0.5"
                " | in 1000 BUY 1@100 value=100 fee=0.1 #e1000Buy"
                " | out 2000 SELL 1@110 value=110 fee=0.1 #e2000Sell",
                day(2000))});

  // Funding paid before the position opened was another position's.
  auto open = agg_bybit({bb_funding("0.2", 500), bb_exec("Sell", "2", "10", "0", 1000), bb_funding("0.3", 3000)});
  EXPECT_EQ(describe(open, Detail::Full),
            std::vector<std::string>{fmt::format(
                "bb_BTCUSDT_1000_open_0 SHORT qty=2 pnl=0 funding=0.3 events=1 commission=0 fills=1 Открыта"
                " | bybit BTCUSDT {} 1000→0 10→0 volume=20"
                " | funding 3000 0.3"
                " | in 1000 SELL 2@10 value=20 fee=0 #e1000Sell",
                day(1000))});
}

TEST(AggBybit, ExecutionKinds) {
  // No execType: a fill. Settle: ignored. Liquidation and ADL: fills, so the
  // position closes instead of staying open for ever.
  auto trades = agg_bybit({bb_exec("Buy", "1", "100", "0", 1000, nullptr), bb_exec("Sell", "1", "90", "0", 1500, "Settle"),
                           bb_exec("Sell", "0.6", "80", "0", 2000, "BustTrade"),
                           bb_exec("Sell", "0.4", "80", "0", 2000, "AdlTrade")});
  EXPECT_EQ(describe(trades),
            std::vector<std::string>{"bb_BTCUSDT_1000_2000_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=3"});

  json no_id = bb_exec("Buy", "1", "1", "0", 1);
  no_id.erase("execId");
  EXPECT_EQ(describe(agg_bybit({no_id}), Detail::Full),
            std::vector<std::string>{
                fmt::format("bb_BTCUSDT_1_open_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"
                            " | bybit BTCUSDT {} 1→0 1→0 volume=1"
                            " | in 1 BUY 1@1 value=1 fee=0 #",
                            day(1))});
}

TEST(AggBybit, UsesTheExchangeValueAndTextTimes) {
  json e = {{"symbol", "ETHUSDT"}, {"side", "Buy"},  {"execQty", "2"},     {"execPrice", "10"},
            {"execValue", "21"},   {"execFee", "1"}, {"execTime", "+77"},  {"execId", "a"}};
  const std::vector<std::string> want{
      fmt::format("bb_ETHUSDT_77_open_0 LONG qty=2 pnl=0 funding=0 events=0 commission=1 fills=1 Открыта"
                  " | bybit ETHUSDT {} 77→0 10.5→0 volume=21"
                  " | in 77 BUY 2@10 value=21 fee=1 #a",
                  day(77))};
  EXPECT_EQ(describe(agg_bybit({e}), Detail::Full), want);
  json numeric_time = e;
  numeric_time["execTime"] = 77;
  EXPECT_EQ(describe(agg_bybit({numeric_time}), Detail::Full), want);  // a number reads as well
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
    std::vector<std::string> want;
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
       {"bn_BTCUSDT_2000_3000_0 LONG qty=1 pnl=9 funding=0 events=0 commission=0.2 fills=2"},
       1},
      // An opening borne out by its close.
      {"opening and its close",
       {bn_realised(bn_fill("BUY", "1", "100", "0", 1000, 1), "0"),
        bn_realised(bn_fill("SELL", "1", "110", "0", 2000, 2), "10")},
       {"bn_BTCUSDT_1000_2000_0 LONG qty=1 pnl=10 funding=0 events=0 commission=0 fills=2"},
       0},
      // Nothing after it tells: a position the history opened stays open.
      {"opening with nothing after it", {bn_realised(bn_fill("BUY", "2", "50", "0", 1000, 1), "0")},
       {"bn_BTCUSDT_1000_open_0 LONG qty=2 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"},
       0},
      // In a hedge-mode long group a sell can only close.
      {"hedge-mode close at break-even",
       {bn_realised(bn_fill("SELL", "1", "100", "0", 1000, 1, "LONG"), "0"),
        bn_realised(bn_fill("BUY", "1", "100", "0", 2000, 2, "LONG"), "0")},
       {"bn_BTCUSDT_2000_open_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DroppedFills> dropped;
    EXPECT_EQ(describe(walk_binance(c.fills, &dropped)), c.want);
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
  // The trade holds the opening half of the sell, at half its fee.
  EXPECT_EQ(describe(trades, Detail::Full),
            std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_1000_2000_0 SHORT qty=1 pnl=5 funding=0 events=0 commission=0.2 fills=2"
                " | binance BTCUSDT {} 1000→2000 110→105 volume=110"
                " | in 1000 SELL 1@110 value=110 fee=0.1 #1"
                " | out 2000 BUY 1@105 value=105 fee=0.1 #2",
                day(2000))});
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
  // A funding execution without a side goes to one position, not both.
  auto walked = [](bool long_funded) {
    auto funding = [](bool funded) {
      return std::pair<const char*, const char*>{funded ? "0.05 events=1" : "0 events=0",
                                                 funded ? " | funding 2500 0.05" : ""};
    };
    const auto [long_funding, long_event] = funding(long_funded);
    const auto [short_funding, short_event] = funding(!long_funded);
    return std::vector<std::string>{
        fmt::format("bb_BTCUSDT_1000_3000_0 LONG qty=1 pnl=9.9 funding={} commission=0.02 fills=2"
                    " | bybit BTCUSDT {} 1000→3000 100→110 volume=100{}"
                    " | in 1000 BUY 1@100 value=100 fee=0.01 #e1000Buy"
                    " | out 3000 SELL 1@110 value=110 fee=0.01 #e3000Sell",
                    long_funding, day(3000), long_event),
        fmt::format("bb_BTCUSDT_2000_4000_1 SHORT qty=1 pnl=4.9 funding={} commission=0.02 fills=2"
                    " | bybit BTCUSDT {} 2000→4000 100→95 volume=100{}"
                    " | in 2000 SELL 1@100 value=100 fee=0.01 #e2000Sell"
                    " | out 4000 BUY 1@95 value=95 fee=0.01 #e4000Buy",
                    short_funding, day(4000), short_event),
    };
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trades = agg_bybit(c.executions);
    EXPECT_TRUE(match_bybit_pnl(trades, records).empty());
    EXPECT_THAT(describe(trades, Detail::Full), ::testing::AnyOf(::testing::Eq(walked(true)), ::testing::Eq(walked(false))));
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
  // The opening rest: half the sell, at half its value and fee.
  EXPECT_EQ(describe(aggregate(std::move(rows)), Detail::Full),
            std::vector<std::string>{fmt::format(
                "bb_BTCUSDT_3000_4000_0 SHORT qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=2"
                " | bybit BTCUSDT {} 3000→4000 110→90 volume=110"
                " | in 3000 SELL 1@110 value=110 fee=0.01 #e3000Sell"
                " | out 4000 BUY 1@90 value=90 fee=0 #e4000Buy",
                day(4000))});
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
    std::vector<std::string> want;
  };
  auto f = [](const char* side, const char* qty, const char* price, std::int64_t time, const char* realised) {
    return bn_realised(bn_fill(side, qty, price, "0", time, time), realised);
  };
  const Case cases[] = {
      {"an opening added to and closed in two parts: +13",
       {f("BUY", "1", "100", 1000, "0"), f("BUY", "1", "102", 2000, "0"), f("SELL", "1", "105", 3000, "4"),
        f("SELL", "1", "110", 4000, "9")},
       {},
       {"bn_BTCUSDT_1000_4000_0 LONG qty=2 pnl=13 funding=0 events=0 commission=0 fills=4"}},
      {"an older long closed in two halves at break-even, then a -5 round trip",
       {f("SELL", "0.5", "100", 1000, "0"), f("SELL", "0.5", "100", 2000, "0"), f("BUY", "1", "100", 3000, "0"),
        f("SELL", "1", "95", 4000, "-5")},
       {},
       {"bn_BTCUSDT_3000_4000_0 LONG qty=1 pnl=-5 funding=0 events=0 commission=0 fills=2"}},
      {"an older long closed at break-even, the account flat",
       {f("SELL", "2", "100", 1000, "0")},
       {},
       {}},
      {"an older short closed at break-even, re-entered long at its price and held",
       {f("BUY", "1", "100", 1000, "0"), f("BUY", "1", "100", 2000, "0")},
       {{{"BTCUSDT", "BOTH"}, 1}},
       {"bn_BTCUSDT_2000_open_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"}},
      {"an older long closed at break-even, then a buy still held",
       {f("SELL", "1", "100", 1000, "0"), f("BUY", "1", "99", 2000, "0")},
       {{{"BTCUSDT", "BOTH"}, 1}},
       {"bn_BTCUSDT_2000_open_0 LONG qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"}},
      {"an opening held at the end as the list says",
       {f("SELL", "1", "100", 1000, "0")},
       {{{"BTCUSDT", "BOTH"}, -1}},
       {"bn_BTCUSDT_1000_open_0 SHORT qty=1 pnl=0 funding=0 events=0 commission=0 fills=1 Открыта"}},
  };
  for (const auto& c : cases) {
    FillRows rows(Venue::Binance);
    for (const auto& fill : c.fills) rows.add(fill);
    EXPECT_EQ(describe(aggregate(std::move(rows), nullptr, &c.open_now)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pellomar::sync
