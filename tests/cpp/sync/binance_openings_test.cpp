// Where a position's record begins: read back to its opening, kept open,
// rebuilt from the journal, or beyond what the exchange keeps.
#include <gtest/gtest.h>

#include "cpp/sync/binance_sync_fixture.hpp"

namespace pellomar::sync {
namespace {

using namespace binance_fixture;

TEST_F(BinanceSync, PositionSpanningTheStartIsRebuiltFromItsEntry) {
  const std::int64_t t = kEnd - 2 * kDayMs;
  // Stored from an earlier sync: a long opened three days before its exit.
  seed(binance_trade("bn_BTCUSDT_span", "BTCUSDT", t - 3 * kDayMs, t));
  round_trip("BTCUSDT", 1, t - 3 * kDayMs, t);

  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", t - 3 * kDayMs, kEnd));
  auto journal = stored();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].entry_time, t - 3 * kDayMs);
  EXPECT_EQ(journal[0].side, "LONG");
  EXPECT_EQ(journal[0].fills.size(), 2u);
  EXPECT_DOUBLE_EQ(journal[0].pnl, 10);
}

TEST_F(BinanceSync, OpenRecordsAreReplacedNotPiledUp) {
  const std::int64_t t = kEnd - 2 * kDayMs;
  seed(binance_trade("bn_BTCUSDT_prev", "BTCUSDT", t - 3600'000, t));
  round_trip("BTCUSDT", 1, t - 3600'000, t);
  // Opened two weeks ago and still open; its symbol realised nothing since.
  seed(binance_trade("bn_ETHUSDT_stale_open", "ETHUSDT", t - 14 * kDayMs, 0));
  account_.add_binance_fill(fill("ETHUSDT", 20, "BUY", "2", "50", t - 14 * kDayMs));
  account_.set_binance_positions({position("ETHUSDT", "2"), position("SOLUSDT", "1")});
  // Opened before startTime: beyond reach of the fetch, and it does not
  // hold the start back.
  seed(binance_trade("bn_SOLUSDT_old_open", "SOLUSDT", t - 20 * kDayMs, 0));

  // The start moves back to the reachable open record's entry.
  reply_trades(run(t - 15 * kDayMs, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", t - 14 * kDayMs, kEnd));
  reply_trades(run(t - 15 * kDayMs, kEnd));

  std::vector<std::string> open;
  for (const auto& tr : stored())
    if (tr.exit_time == 0) open.push_back(tr.id);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].rfind(fmt::format("bn_ETHUSDT_{}_open_", t - 14 * kDayMs), 0), 0u) << open[0];
  // Rebuilt from its stored fills (nothing of SOL was fetched that closes it).
  EXPECT_EQ(open[1].rfind(fmt::format("bn_SOLUSDT_{}_open_", t - 20 * kDayMs), 0), 0u) << open[1];
}

TEST_F(BinanceSync, FillsClosingAPositionOpenedBeforeTheHistoryMakeNoTrade) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  // A long opened before the first sync's 30 days, closed in two fills inside them.
  account_.add_binance_fill(fill("BTCUSDT", 1, "SELL", "0.4", "105", s + 3'600'000, "2"));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "0.6", "106", s + 7'200'000, "3.6"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", s + 7'200'000, "5.6", 100));
  round_trip("BTCUSDT", 3, s + 2 * kDayMs, s + 3 * kDayMs);
  // A hedge-mode short opened before, closed inside: its group is dropped too.
  json hedge = fill("ETHUSDT", 10, "BUY", "1", "50", s + 4 * kDayMs, "-1");
  hedge["positionSide"] = "SHORT";
  account_.add_binance_fill(hedge);
  account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", s + 4 * kDayMs, "-1", 101));

  reply_trades(run(0, kEnd));
  const auto first = journal();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, fmt::format("bn_BTCUSDT_{}_{}", s + 2 * kDayMs, s + 3 * kDayMs));
  EXPECT_EQ(first[0].side, "LONG");
  EXPECT_EQ(first[0].fills.size(), 2u);
  EXPECT_DOUBLE_EQ(first[0].pnl, 10);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[SYNC BINANCE] BTCUSDT BOTH: пропущено исполнений: 2 "), 1u) << log_;
  EXPECT_EQ(count("[SYNC BINANCE] ETHUSDT SHORT: пропущено исполнений: 1 "), 1u) << log_;

  // No phantom open record pins the next start: it follows the real exit.
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", s + 2 * kDayMs, kEnd));
  EXPECT_EQ(journal(), first);
}

TEST_F(BinanceSync, BreakEvenCloseOfAnOlderPositionLeavesOnlyTheRealRoundTrip) {
  // A long opened 35 days ago (before the first sync's 30 days) is closed at
  // break-even 29 days ago (a stop moved to entry: realizedPnl 0, so no
  // realised-profit row); then a round trip of the account's own. An earlier
  // build stored the break-even close as an open short.
  const std::int64_t d = kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", kEnd - 35 * d));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "100", kEnd - 29 * d, "0"));
  account_.add_binance_income(income("COMMISSION", "BTCUSDT", kEnd - 29 * d, "-0.01", 1));
  account_.add_binance_fill(fill("BTCUSDT", 3, "BUY", "1", "99", kEnd - 20 * d, "0"));
  account_.add_binance_fill(fill("BTCUSDT", 4, "SELL", "1", "108", kEnd - 19 * d, "9"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", kEnd - 19 * d, "9", 2));
  RawTrade phantom = binance_trade(fmt::format("bn_BTCUSDT_{}_open_0", kEnd - 29 * d), "BTCUSDT", kEnd - 29 * d, 0);
  phantom.side = "SHORT";
  phantom.fills = {{kEnd - 29 * d, "SELL", 100, 1, 100, 0.01, true, "9002"}};
  seed(phantom);

  reply_trades(run(0, kEnd));
  // The old long is read back to its opening: closed in the range, it is a
  // round trip of the range, whose fees the account paid then.
  const std::vector<std::string> want = {
      fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=0 funding=0 events=0 commission=0.02 fills=2", kEnd - 35 * d,
                  kEnd - 29 * d),
      fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=9 funding=0 events=0 commission=0.02 fills=2", kEnd - 20 * d,
                  kEnd - 19 * d)};
  EXPECT_EQ(fixture::describe(journal()), want);
  EXPECT_EQ(log_.find("пропущено исполнений"), std::string::npos) << log_;

  // The next sync starts a day before that exit, as on an account that
  // never held the old position.
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", kEnd - 20 * d, kEnd));
  EXPECT_EQ(fixture::describe(journal()), want);
}

TEST_F(BinanceSync, BreakEvenCloseAsTheLastFillOfItsSymbolLeavesNothingOpen) {
  // A long opened 35 days ago is closed at break-even 29 days ago and BTC is
  // not traded since; the account's own round trip is ETH's. Nothing in the
  // fills tells that close from an opening short; the exchange, which holds
  // no position, does.
  const std::int64_t d = kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", kEnd - 35 * d));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "100", kEnd - 29 * d, "0"));
  account_.add_binance_income(income("COMMISSION", "BTCUSDT", kEnd - 29 * d, "-0.01", 1));
  account_.add_binance_fill(fill("ETHUSDT", 3, "BUY", "1", "99", kEnd - 20 * d));
  account_.add_binance_fill(fill("ETHUSDT", 4, "SELL", "1", "108", kEnd - 19 * d, "9"));
  account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", kEnd - 19 * d, "9", 2));
  account_.set_binance_positions({position("BTCUSDT", "0.000"), position("ETHUSDT", "0.000")});
  // The old long, read back to its opening, closed in the range.
  const std::vector<std::string> want = {
      fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=0 funding=0 events=0 commission=0.02 fills=2", kEnd - 35 * d,
                  kEnd - 29 * d),
      fmt::format("bn_ETHUSDT_{}_{} LONG qty=1 pnl=9 funding=0 events=0 commission=0.02 fills=2", kEnd - 20 * d,
                  kEnd - 19 * d)};
  // Where an account that never held the old position starts: a day before ETH's exit.
  const std::string next_start = window("incomeType", "REALIZED_PNL", kEnd - 20 * d, kEnd);

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()), want);
  EXPECT_EQ(account_.request_count(kPositions), 1u);
  EXPECT_EQ(log_.find("пропущено исполнений"), std::string::npos) << log_;
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], next_start);
  EXPECT_EQ(fixture::describe(journal()), want);

  // The open short an earlier build stored from that close holds the start
  // back once more; the sync, seeing BTC flat, replaces it with nothing.
  RawTrade phantom = binance_trade(fmt::format("bn_BTCUSDT_{}_open_0", kEnd - 29 * d), "BTCUSDT", kEnd - 29 * d, 0);
  phantom.side = "SHORT";
  phantom.fills = {{kEnd - 29 * d, "SELL", 100, 1, 100, 0.01, true, "9002"}};
  seed(phantom);
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  // Back to the entry of the old long, which the phantom's entry lies inside.
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", kEnd - 35 * d, kEnd - 5 * d));
  EXPECT_EQ(fixture::describe(journal()), want);
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], next_start);
}

TEST_F(BinanceSync, RoundTripMovedJustAfterTheClickIsKept) {
  // BTC bought three days before the click and held; seconds after the
  // click, while the sync runs, it is stopped out, or enlarged and later
  // closed. ETH's exit an hour before the click sets the next start a day
  // before it, past BTC's entry.
  const std::int64_t d = kDayMs;
  const std::int64_t click = kEnd;
  struct Case {
    const char* name;
    std::vector<json> after_click;
    std::vector<json> positions;  // read 5 s after the click
    std::vector<json> later;      // fills of the next day
    std::string first, second;    // BTC's record after each sync
  };
  const std::string entry = std::to_string(click - 3 * d);
  const Case cases[] = {
      {"stopped out",
       {fill("BTCUSDT", 11, "SELL", "1", "96", click + 2000, "-4")},
       {position("BTCUSDT", "0.000")},
       {},
       fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=-4 funding=0 events=0 commission=0.02 fills=2", entry,
                   click + 2000),
       fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=-4 funding=0 events=0 commission=0.02 fills=2", entry,
                   click + 2000)},
      {"enlarged",
       {fill("BTCUSDT", 11, "BUY", "2", "106", click + 2000)},
       {position("BTCUSDT", "3.000")},
       {fill("BTCUSDT", 12, "SELL", "3", "110", click + d / 2, "18")},
       fmt::format("bn_BTCUSDT_{}_open LONG qty=3 pnl=0 funding=0 events=0 commission=0.02 fills=2 Открыта", entry),
       fmt::format("bn_BTCUSDT_{}_{} LONG qty=3 pnl=18 funding=0 events=0 commission=0.03 fills=3", entry,
                   click + d / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    test::FakeAccount account(fake_);
    account.add_binance_fill(fill("ETHUSDT", 1, "BUY", "1", "99", click - 2 * 3'600'000));
    account.add_binance_fill(fill("ETHUSDT", 2, "SELL", "1", "108", click - 3'600'000, "9"));
    account.add_binance_income(income("REALIZED_PNL", "ETHUSDT", click - 3'600'000, "9", 1));
    account.add_binance_fill(fill("BTCUSDT", 10, "BUY", "1", "100", click - 3 * d));
    account.add_binance_income(income("COMMISSION", "BTCUSDT", click - 3 * d, "-0.01", 2));
    for (const auto& f : c.after_click) {
      account.add_binance_fill(f);
      account.add_binance_income(income(f["realizedPnl"] == "0" ? "COMMISSION" : "REALIZED_PNL", "BTCUSDT",
                                        f["time"], f["realizedPnl"] == "0" ? "-0.01" : "-4", 3));
    }
    account.set_binance_positions(c.positions);
    const std::string eth =
        fmt::format("bn_ETHUSDT_{}_{} LONG qty=1 pnl=9 funding=0 events=0 commission=0.02 fills=2",
                    click - 2 * 3'600'000, click - 3'600'000);

    reply_trades(run(0, click, click + 5000));
    EXPECT_EQ(fixture::describe(journal()), (std::vector<std::string>{c.first, eth}));

    for (const auto& f : c.later) {
      account.add_binance_fill(f);
      account.add_binance_income(income("REALIZED_PNL", "BTCUSDT", f["time"], "18", 4));
    }
    account.set_binance_positions({position("BTCUSDT", "0.000")});
    reply_trades(run(0, click + d));
    EXPECT_EQ(fixture::describe(journal()), (std::vector<std::string>{c.second, eth}));
  }
}

TEST_F(BinanceSync, BreakEvenCloseOfAnOlderPositionThenAnyRealTrade) {
  // A position opened before the first sync's 30 days is closed at
  // break-even at 100 (realizedPnl 0), then the account trades on its own.
  const std::int64_t d = kDayMs;
  const std::int64_t closed = kEnd - 29 * d, open = kEnd - 20 * d, exit = kEnd - 19 * d;
  struct Case {
    const char* name;
    const char* old_close;  // the side of the break-even fill
    std::vector<json> fills;
    std::vector<json> positions;
    std::string want;
  };
  const Case cases[] = {
      {"long of 2 from 99 to 108", "SELL",
       {fill("BTCUSDT", 3, "BUY", "2", "99", open), fill("BTCUSDT", 4, "SELL", "2", "108", exit, "18")},
       {},
       fmt::format("bn_BTCUSDT_{}_{} LONG qty=2 pnl=18 funding=0 events=0 commission=0.02 fills=2", open, exit)},
      {"short of 2 from 105 to 95", "SELL",
       {fill("BTCUSDT", 3, "SELL", "2", "105", open), fill("BTCUSDT", 4, "BUY", "2", "95", exit, "20")},
       {},
       fmt::format("bn_BTCUSDT_{}_{} SHORT qty=2 pnl=20 funding=0 events=0 commission=0.02 fills=2", open, exit)},
      {"short of 1 from 105 to 95", "SELL",
       {fill("BTCUSDT", 3, "SELL", "1", "105", open), fill("BTCUSDT", 4, "BUY", "1", "95", exit, "10")},
       {},
       fmt::format("bn_BTCUSDT_{}_{} SHORT qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", open, exit)},
      {"long of 1 from 100 to 110", "SELL",
       {fill("BTCUSDT", 3, "BUY", "1", "100", open), fill("BTCUSDT", 4, "SELL", "1", "110", exit, "10")},
       {},
       fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", open, exit)},
      {"old short, then a long still held", "BUY",
       {fill("BTCUSDT", 3, "BUY", "1", "102", open)},
       {position("BTCUSDT", "1.000")},
       fmt::format("bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта", open)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    test::FakeAccount account(fake_);
    account.add_binance_fill(fill("BTCUSDT", 2, c.old_close, "1", "100", closed, "0"));
    account.add_binance_income(income("COMMISSION", "BTCUSDT", closed, "-0.01", 1));
    for (const auto& f : c.fills) {
      account.add_binance_fill(f);
      const bool realised = f["realizedPnl"] != "0";
      account.add_binance_income(income(realised ? "REALIZED_PNL" : "COMMISSION", "BTCUSDT", f["time"],
                                        realised ? "1" : "-0.01", f["id"].get<std::int64_t>()));
    }
    account.set_binance_positions(c.positions);
    reply_trades(run(0, kEnd));
    EXPECT_EQ(fixture::describe(journal()), std::vector<std::string>{c.want});
    EXPECT_NE(log_.find("[SYNC BINANCE] BTCUSDT BOTH: пропущено исполнений: 1 "), std::string::npos) << log_;
  }
}

TEST_F(BinanceSync, AnOpeningStillOpenIsKeptWhenTheExchangeHoldsItSo) {
  // A long of 2 opened three days ago; only its commission row names SOL.
  const std::int64_t t = kEnd - 3 * kDayMs;
  account_.add_binance_fill(fill("SOLUSDT", 1, "BUY", "2", "20", t));
  account_.add_binance_income(income("COMMISSION", "SOLUSDT", t, "-0.01", 1));
  const std::vector<std::string> open = {
      fmt::format("bn_SOLUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта", t)};
  struct Case {
    const char* name;
    std::vector<json> positions;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"held as walked", {position("ETHUSDT", "0.000"), position("SOLUSDT", "2.000")}, open},
      // Moved since the fills' end: kept open, to be rebuilt next time.
      {"held with another size", {position("SOLUSDT", "1.5")}, open},
      // The buy closed half of an older short at break-even; where that
      // short opened the history does not reach.
      {"held the other way",
       {position("SOLUSDT", "-2")},
       {fmt::format("bn_SOLUSDT_{}_open SHORT qty=4 pnl=0 funding=0 events=0 commission=0.01 fills=2 {}",
                    kEnd - kBinanceReadBackMs - 1, "Открыта; вход позиции лежит за пределами истории биржи")}},
      {"held on a hedge-mode side only", {position("SOLUSDT", "2", "LONG")}, {}},
      {"another symbol held", {position("ETHUSDT", "2")}, {}},
      {"listed flat", {position("SOLUSDT", "0.000")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    account_.set_binance_positions(c.positions);
    reply_trades(run(0, kEnd));
    EXPECT_EQ(fixture::describe(journal()), c.want);
    const bool dropped = log_.find("[SYNC BINANCE] SOLUSDT BOTH: пропущено исполнений: 1 ") != std::string::npos;
    EXPECT_EQ(dropped, c.want.empty()) << log_;
  }
}

TEST_F(BinanceSync, PositionsRequestThatFailsRejectsTheSync) {
  // Without the exchange's word an opening cannot be told from a close: the
  // sync neither keeps nor drops it, it fails as on any unread request.
  struct Case {
    const char* name;
    Scripted reply;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"refused", {Fault::None, {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"}},
       "Binance ошибка: Invalid API-key, IP, or permissions for action."},
      {"rate limited", {Fault::None, limited_for_long()},
       "Binance ошибка: Too many requests."},
      {"no array", {Fault::None, {200, R"({"positions":[]})"}}, "Binance ошибка: "},
      {"not JSON", {Fault::None, {502, "<html>Bad Gateway</html>"}}, "Binance: HTTP 502, ответ не JSON (/fapi/v2/positionRisk)"},
      {"connection dropped", {Fault::Drop, {}}, "error sending request for url ("},
  };
  const std::int64_t t = kEnd - 5 * kDayMs;
  seed(binance_trade("bn_keep", "BTCUSDT", t - 1000, t));
  RawTrade held = binance_trade(fmt::format("bn_SOLUSDT_{}_open_0", t - kDayMs), "SOLUSDT", t - kDayMs, 0);
  held.fills = {{t - kDayMs, "BUY", 20, 2, 40, 0.01, true, "9001"}};
  seed(held);
  account_.add_binance_fill(fill("SOLUSDT", 1, "BUY", "2", "20", t - kDayMs));
  account_.add_binance_income(income("COMMISSION", "SOLUSDT", t - kDayMs, "-0.01", 1));
  round_trip("BTCUSDT", 2, t + 1000, t + 2000);
  account_.set_binance_positions({position("SOLUSDT", "2")});
  const auto before = stored();
  const auto stats_before = daily();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.clear_log();
    fake_.script(kPositions, c.reply);  // the first request, on a fresh connection
    auto result = run(0, kEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
    EXPECT_EQ(account_.request_count(kFills), 0u);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(daily(), stats_before);
  }
  // Answered, the same history keeps the open record.
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", t + 1000,
                            t + 2000),
                fmt::format("bn_SOLUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t - kDayMs),
            }));
}

TEST_F(BinanceSync, ReversingFillOfAKeptRecordOpensTheNextPosition) {
  // A long entered before the reach of the sync (kept as stored) was closed
  // by a sell of 1.5, whose other 0.5 opened a short, stored as open and
  // closed since.
  const std::int64_t reach = kEnd - 60 * kDayMs;
  const std::int64_t x = kEnd - 10 * kDayMs;
  const std::int64_t y = x + 2 * kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", reach - kDayMs));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1.5", "110", x, "10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", x, "10", 1));
  account_.add_binance_fill(fill("BTCUSDT", 3, "BUY", "0.5", "100", y, "5"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", y, "5", 2));

  RawTrade kept = binance_trade(fmt::format("bn_BTCUSDT_{}_{}_0", reach - kDayMs, x), "BTCUSDT", reach - kDayMs, x);
  kept.fills = {{reach - kDayMs, "BUY", 100, 1, 100, 0.01, true, "9001"},
                {x, "SELL", 110, 1, 110, 0.01 / 1.5, false, "9002"}};
  kept.pnl = 10;
  kept.commission = 0.01 + 0.01 / 1.5;
  seed(kept);
  RawTrade open = binance_trade(fmt::format("bn_BTCUSDT_{}_open_1", x), "BTCUSDT", x, 0);
  open.side = "SHORT";
  open.fills = {{x, "SELL", 110, 0.5, 55, 0.01 / 3, true, "9002"}};
  open.commission = 0.01 / 3;
  seed(open);

  reply_trades(run(reach, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.0166666666667 fills=2",
                            reach - kDayMs, x),
                fmt::format("bn_BTCUSDT_{}_{} SHORT qty=0.5 pnl=5 funding=0 events=0 commission=0.0133333333333 fills=2", x,
                            y),
            }));
}

TEST_F(BinanceSync, KeptRecordHoldsOnlyFillsOfItsOwnSymbol) {
  // Order ids are unique per symbol only: an ADA order (fetched first) may carry the id and
  // the millisecond of the BTC order that closed a kept record.
  const std::int64_t reach = kEnd - 60 * kDayMs;
  const std::int64_t x = kEnd - 10 * kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", reach - kDayMs));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", x, "10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", x, "10", 1));
  json ada = fill("ADAUSDT", 50, "BUY", "1", "50", x);
  ada["orderId"] = 9002;
  account_.add_binance_fill(ada);
  account_.add_binance_fill(fill("ADAUSDT", 51, "SELL", "1", "55", x + kDayMs, "5"));
  account_.add_binance_income(income("REALIZED_PNL", "ADAUSDT", x + kDayMs, "5", 2));

  RawTrade kept = binance_trade(fmt::format("bn_BTCUSDT_{}_{}_0", reach - kDayMs, x), "BTCUSDT", reach - kDayMs, x);
  kept.fills = {{reach - kDayMs, "BUY", 100, 1, 100, 0.01, true, "9001"}, {x, "SELL", 110, 1, 110, 0.01, false, "9002"}};
  kept.pnl = 10;
  kept.commission = 0.02;
  seed(kept);

  reply_trades(run(reach, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_ADAUSDT_{}_{} LONG qty=1 pnl=5 funding=0 events=0 commission=0.02 fills=2", x,
                            x + kDayMs),
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2",
                            reach - kDayMs, x),
            }));
}

TEST_F(BinanceSync, PositionsOpenedBeforeTheRangeAreReadBackToTheirOpening) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  // Longs of 2 opened half before the range, half inside it, closed by one
  // sell of 2: BTC at a profit, ETH at break-even (realizedPnl "0"). Their
  // fills are read further back, and each round trip is whole.
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", s - 5 * kDayMs));
  account_.add_binance_fill(fill("BTCUSDT", 2, "BUY", "1", "100", s + kDayMs));
  account_.add_binance_fill(fill("BTCUSDT", 3, "SELL", "2", "110", s + 2 * kDayMs, "20"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", s + 2 * kDayMs, "20", 1));
  account_.add_binance_fill(fill("ETHUSDT", 10, "BUY", "1", "110", s - 5 * kDayMs));
  account_.add_binance_fill(fill("ETHUSDT", 11, "BUY", "1", "100", s + kDayMs));
  account_.add_binance_fill(fill("ETHUSDT", 12, "SELL", "2", "105", s + 2 * kDayMs));
  round_trip("ETHUSDT", 13, s + 3 * kDayMs, s + 4 * kDayMs);

  const std::vector<std::string> want = {
      fmt::format("bn_BTCUSDT_{}_{} LONG qty=2 pnl=20 funding=0 events=0 commission=0.03 fills=3", s - 5 * kDayMs,
                  s + 2 * kDayMs),
      fmt::format("bn_ETHUSDT_{}_{} LONG qty=2 pnl=0 funding=0 events=0 commission=0.03 fills=3", s - 5 * kDayMs,
                  s + 2 * kDayMs),
      fmt::format("bn_ETHUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", s + 3 * kDayMs,
                  s + 4 * kDayMs),
  };
  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()), want);
  // No phantom open record holds the next start back.
  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", s + 3 * kDayMs, kEnd));
  EXPECT_EQ(fixture::describe(journal()), want);
}

// A position opened before the first sync's range and still held: the
// position list names it, so its fills are read back to its opening; it is
// an open record, and once closed a trade with all its funding.
TEST_F(BinanceSync, PositionOpenedBeforeTheRangeReachesTheJournal) {
  const std::int64_t d = kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", kEnd - 40 * d));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", kEnd - 35 * d, "-0.1", 1));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", kEnd - 10 * d, "-0.2", 2));
  account_.set_binance_positions({position("BTCUSDT", "1")});

  ASSERT_TRUE(run(0, kEnd).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта", kEnd - 40 * d)}));

  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", kEnd + d, "10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", kEnd + d, "10", 3));
  account_.set_binance_positions({position("BTCUSDT", "0")});
  ASSERT_TRUE(run(0, kEnd + 2 * d).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=-0.3 events=2 commission=0.02 fills=2", kEnd - 40 * d,
                kEnd + d)}));
}

// A position opened further back than Binance serves fills, still held and
// partly closed in the range: an open record with the position list's side,
// size and entry price, the closes seen attached, and the sync says where its
// entry lies. Once closed it is one trade, its profit that of every close.
TEST_F(BinanceSync, PositionOpenedBeyondTheHistoryIsKeptOpenAndClosedLater) {
  const std::int64_t d = kDayMs;
  const std::int64_t s = kEnd - 30 * d;
  const std::int64_t beyond = kEnd - kBinanceReadBackMs - 1;  // the record's entry: before the first instant read
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", s - 200 * d));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "0.4", "110", s + 5 * d, "4"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", s + 5 * d, "4", 1));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s - 190 * d, "-0.5", 2));  // never served
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", kEnd - 100 * d, "-0.1", 3));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s + 10 * d, "-0.2", 4));
  account_.set_binance_positions({position("BTCUSDT", "0.6", "BOTH", "100")});

  const auto first = run(0, kEnd);
  ASSERT_TRUE(first.ok) << first.error;
  const std::string note = "Открыта; вход позиции лежит за пределами истории биржи";
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=2 {}", beyond, note)}));
  const auto open = stored();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_DOUBLE_EQ(open[0].entry_price, 100);
  double held = 0;
  for (const auto& f : open[0].fills) held += f.is_entry ? f.qty : -f.qty;
  EXPECT_NEAR(held, 0.6, 1e-12);
  EXPECT_EQ(json::parse(*first.encoded).at(0).at("notes"), note);
  EXPECT_NE(log_.find("[SYNC BINANCE] BTCUSDT: вход позиции лежит за пределами истории биржи"), std::string::npos)
      << log_;

  // A sync that sees nothing new keeps the one record.
  ASSERT_TRUE(run(0, kEnd + d).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=2 {}", beyond, note)}));

  account_.add_binance_fill(fill("BTCUSDT", 3, "SELL", "0.6", "120", kEnd + 2 * d, "12"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", kEnd + 2 * d, "12", 5));
  account_.set_binance_positions({position("BTCUSDT", "0")});
  ASSERT_TRUE(run(0, kEnd + 3 * d).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bn_BTCUSDT_{}_{} LONG qty=1 pnl=16 funding=-0.3 events=2 commission=0.02 fills=3 "
                "Биржа не хранит фандинг ранее {}",
                beyond, kEnd + 2 * d, fmt_date(kEnd + 3 * d - 90 * d))}));
}

// The same in hedge mode: a short opened beyond the history and added to in
// the range is one open record of its side, at every later sync.
TEST_F(BinanceSync, HedgePositionOpenedBeyondTheHistoryStaysOneRecordOfItsSide) {
  const std::int64_t d = kDayMs;
  const std::int64_t s = kEnd - 30 * d;
  const std::int64_t beyond = kEnd - kBinanceReadBackMs - 1;
  auto short_side = [](json f) {
    f["positionSide"] = "SHORT";
    return f;
  };
  account_.add_binance_fill(short_side(fill("BTCUSDT", 1, "SELL", "1", "100", s - 200 * d)));
  account_.add_binance_fill(short_side(fill("BTCUSDT", 2, "SELL", "3", "120", s + 5 * d)));
  account_.add_binance_income(income("COMMISSION", "BTCUSDT", s + 5 * d, "-0.01", 1));
  account_.set_binance_positions({position("BTCUSDT", "-4", "SHORT", "115"), position("BTCUSDT", "0", "LONG")});
  const std::string open_short = fmt::format(
      "bn_BTCUSDT_{}_open SHORT qty=4 pnl=0 funding=0 events=0 commission=0.01 fills=2 "
      "Открыта; вход позиции лежит за пределами истории биржи",
      beyond);

  // The later syncs start after the addition, then before it.
  for (std::int64_t later : {0LL, 1LL, 6LL, 7LL}) {
    SCOPED_TRACE(later);
    ASSERT_TRUE(run(0, kEnd + later * d).ok);
    EXPECT_EQ(fixture::describe(journal()), std::vector<std::string>{open_short});
  }
}

// The listed entry price is the average of every entry: a position added to
// in the range had its first part opened beyond it at the price that gives
// that average (long 1 at 100, then 1 at 110: listed at 105).
TEST_F(BinanceSync, PositionAddedToAfterAnOpeningBeyondTheHistoryKeepsTheListedAverage) {
  const std::int64_t t = kEnd - 10 * kDayMs;
  account_.add_binance_fill(fill("ETHUSDT", 1, "BUY", "1", "100", kEnd - 200 * kDayMs));
  account_.add_binance_fill(fill("ETHUSDT", 2, "BUY", "1", "110", t));
  account_.add_binance_income(income("COMMISSION", "ETHUSDT", t, "-0.01", 1));
  account_.set_binance_positions({position("ETHUSDT", "2", "BOTH", "105")});

  ASSERT_TRUE(run(0, kEnd).ok);
  const auto trades = stored();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].side, "LONG");
  EXPECT_EQ(trades[0].entry_time, kEnd - kBinanceReadBackMs - 1);
  EXPECT_DOUBLE_EQ(trades[0].entry_price, 105);
  ASSERT_EQ(trades[0].fills.size(), 2u);
  EXPECT_DOUBLE_EQ(trades[0].fills[0].price, 100);
  EXPECT_DOUBLE_EQ(trades[0].fills[0].qty, 1);
  EXPECT_EQ(trades[0].notes, "Открыта; вход позиции лежит за пределами истории биржи");
}

}  // namespace
}  // namespace pellomar::sync
