#include "sync/binance_sync.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "cpp/sync/account_sync_fixture.hpp"
#include "cpp/support/must.hpp"
#include "host/dispatcher.hpp"
#include "platform/clock.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
using test::Fault;
using test::Scripted;

constexpr std::int64_t kEnd = 1'750'000'000'000;  // 2025-06-15
constexpr const char* kIncome = "/fapi/v1/income";
constexpr const char* kFills = "/fapi/v1/userTrades";
constexpr const char* kPositions = "/fapi/v2/positionRisk";

json fill(const std::string& symbol, std::int64_t id, const char* side, const char* qty, const char* price,
          std::int64_t time, const char* realised = "0") {
  return {{"symbol", symbol},     {"id", id},       {"orderId", 9000 + id}, {"side", side},
          {"price", price},       {"qty", qty},     {"realizedPnl", realised}, {"commission", "0.01"},
          {"commissionAsset", "USDT"}, {"positionSide", "BOTH"}, {"time", time}};
}

json income(const char* type, const std::string& symbol, std::int64_t time, const char* amount, std::int64_t tran) {
  return {{"symbol", symbol}, {"incomeType", type}, {"income", amount}, {"asset", "USDT"},
          {"time", time},     {"tranId", tran}};
}

// An element of positionRisk, as Binance lists every symbol's side.
json position(const std::string& symbol, const char* amount, const char* side = "BOTH", const char* entry = "0.0") {
  return {{"symbol", symbol},        {"positionSide", side}, {"positionAmt", amount}, {"entryPrice", entry},
          {"markPrice", "0.0"},      {"unRealizedProfit", "0.00000000"}, {"leverage", "10"},
          {"marginType", "cross"},   {"updateTime", 0}};
}

std::string window(const char* first, const std::string& value, std::int64_t from, std::int64_t to) {
  return fmt::format("{}={}&limit=1000&startTime={}&endTime={}", first, value, from, to);
}

RawTrade binance_trade(std::string id, std::string pair, std::int64_t entry, std::int64_t exit) {
  return fixture::stored_trade(std::move(id), "binance", std::move(pair), entry, exit);
}

class BinanceSync : public fixture::AccountSyncTest {
 protected:
  BinanceSync() : AccountSyncTest("binance") {}

  // `listed_at`: when the positions open now are read (by default at the end
  // asked for).
  CommandResult run(std::int64_t start_time, std::int64_t end_time, std::optional<std::int64_t> listed_at = {}) {
    platform::ManualClock clock(listed_at.value_or(end_time));
    BinanceSyncOptions options;
    options.pause_ms = 0;
    options.http = http_options();
    options.clock = &clock;
    ::testing::internal::CaptureStdout();
    auto result = test::run_async([&] { return sync_binance(app_, *state_, start_time, end_time, options); });
    log_ = ::testing::internal::GetCapturedStdout();
    return result;
  }
  static std::vector<RawTrade> reply_trades(const CommandResult& r) {
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<RawTrade> out;
    if (!r.encoded) return out;
    for (const auto& t : json::parse(*r.encoded)) {
      RawTrade rt;
      rt.id = t["id"];
      rt.pair = t["pair"];
      rt.entry_time = t["entryTime"];
      rt.exit_time = t["exitTime"];
      out.push_back(rt);
    }
    return out;
  }
  // A closed long on `symbol`, with its income row.
  void round_trip(const std::string& symbol, std::int64_t id, std::int64_t open, std::int64_t close) {
    account_.add_binance_fill(fill(symbol, id, "BUY", "1", "100", open));
    account_.add_binance_fill(fill(symbol, id + 1, "SELL", "1", "110", close, "10"));
    account_.add_binance_income(income("REALIZED_PNL", symbol, close, "10", id));
  }
  // A hedge-mode long and short of BTC, both of 1 and both open from t + 1 h
  // to t + 10 h: the long from 100 to 110, the short from 100 to 80.
  void hedge_pair(std::int64_t t) {
    const std::int64_t h = 3'600'000;
    auto side = [](json f, const char* position_side) {
      f["positionSide"] = position_side;
      return f;
    };
    account_.add_binance_fill(side(fill("BTCUSDT", 1, "BUY", "1", "100", t), "LONG"));
    account_.add_binance_fill(side(fill("BTCUSDT", 2, "SELL", "1", "100", t + h), "SHORT"));
    account_.add_binance_fill(side(fill("BTCUSDT", 3, "SELL", "1", "110", t + 10 * h, "10"), "LONG"));
    account_.add_binance_fill(side(fill("BTCUSDT", 4, "BUY", "1", "80", t + 12 * h, "20"), "SHORT"));
    account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 10 * h, "10", 1));
    account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 12 * h, "20", 2));
  }

  std::string log_;
};

TEST_F(BinanceSync, FreshJournalFetchesThirtyDaysInWindows) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("BTCUSDT", 1, s + kDayMs, s + 10 * kDayMs);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s + 5 * kDayMs, "-0.5", 50));
  account_.add_binance_income(income("FUNDING_FEE", "ETHUSDT", s + 5 * kDayMs, "-9", 51));

  auto result = run(0, kEnd);
  auto trades = reply_trades(result);

  EXPECT_EQ(account_.queries(kIncome), (std::vector<std::string>{window("incomeType", "REALIZED_PNL", s, kEnd),
                                                                 window("incomeType", "FUNDING_FEE", s, kEnd),
                                                                 window("incomeType", "COMMISSION", s, kEnd),
                                                                 window("incomeType", "INSURANCE_CLEAR", s, kEnd)}));
  // ETH paid funding, so it may hold a position: its fills are asked too.
  const std::int64_t w = kBinanceFillsWindowMs;
  std::vector<std::string> fills;
  for (const char* symbol : {"BTCUSDT", "ETHUSDT"})
    for (auto q : {window("symbol", symbol, s, s + w), window("symbol", symbol, s + w + 1, s + 2 * w + 1),
                   window("symbol", symbol, s + 2 * w + 2, s + 3 * w + 2),
                   window("symbol", symbol, s + 3 * w + 3, s + 4 * w + 3), window("symbol", symbol, s + 4 * w + 4, kEnd)})
      fills.push_back(q);
  EXPECT_EQ(account_.queries(kFills), fills);
  EXPECT_NE(log_.find("[SYNC BINANCE] Инкрементальная синхронизация с " + format_local_instant(s) + "\n"),
            std::string::npos);

  auto journal = stored();
  ASSERT_EQ(journal.size(), 1u);
  const auto& t = journal[0];
  EXPECT_EQ(t.id, fmt::format("bn_BTCUSDT_{}_{}_0", s + kDayMs, s + 10 * kDayMs));
  EXPECT_DOUBLE_EQ(t.pnl, 10);
  EXPECT_DOUBLE_EQ(t.funding, -0.5);
  EXPECT_EQ(t.fills.size(), 2u);
  EXPECT_EQ(*result.encoded, to_json_text(journal));
  EXPECT_EQ(daily().size(), 1u);
}

TEST_F(BinanceSync, IncrementalStartAndRepeatedSyncsKeepOneRecordEach) {
  const std::int64_t t = kEnd - 10 * kDayMs;
  seed(binance_trade("bn_OLD_keep", "BTCUSDT", t - 20 * kDayMs, t - 19 * kDayMs));
  seed(binance_trade("bn_BTCUSDT_old_id", "BTCUSDT", t - 3600'000, t));
  round_trip("BTCUSDT", 1, t - 3600'000, t);
  round_trip("BTCUSDT", 3, t + kDayMs, t + 2 * kDayMs);

  reply_trades(run(0, kEnd));
  const auto first = account_.queries(kIncome);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], window("incomeType", "REALIZED_PNL", t - kDayMs, kEnd));

  // Running numbers in ids may differ between calls; a trade is its times.
  auto spans = [&] {
    std::set<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& tr : stored()) out.emplace(tr.entry_time, tr.exit_time);
    return out;
  };
  auto journal = stored();
  ASSERT_EQ(journal.size(), 3u);  // the old record outside the range, and the two round trips
  EXPECT_EQ(journal.back().id, "bn_OLD_keep");
  for (const auto& tr : journal) EXPECT_NE(tr.id, "bn_BTCUSDT_old_id");
  const auto after_first = spans();

  fake_.clear_log();
  reply_trades(run(0, kEnd));
  EXPECT_EQ(account_.queries(kIncome)[0], window("incomeType", "REALIZED_PNL", t + kDayMs, kEnd));
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_EQ(spans(), after_first);
}

// A sync that brings one trade into a journal of many days writes the daily
// rows of its own days, not the journal's: the rows before it stand as they
// were, the new day's running total carries on from them.
TEST_F(BinanceSync, OneNewTradeRewritesOnlyTheDailyRowsOfItsDays) {
  const std::int64_t t = kEnd - 10 * kDayMs;
  // 30 closed trades, one a day.
  for (int d = 30; d >= 1; --d)
    seed(binance_trade(fmt::format("bn_BTCUSDT_old_{}", d), "BTCUSDT", t - d * kDayMs - 3600'000, t - d * kDayMs));
  round_trip("BTCUSDT", 1, t + 3600'000, t + 2 * 3600'000);
  const auto before = daily();
  ASSERT_EQ(before.size(), 30u);
  {
    auto db = state_->db.lock();
    db->exec(
        "CREATE TEMP TABLE daily_writes(n INTEGER);"
        "CREATE TEMP TRIGGER daily_insert AFTER INSERT ON main.daily_stats BEGIN INSERT INTO daily_writes VALUES (1); END;"
        "CREATE TEMP TRIGGER daily_delete AFTER DELETE ON main.daily_stats BEGIN INSERT INTO daily_writes VALUES (1); END;"
        "CREATE TEMP TRIGGER daily_update AFTER UPDATE ON main.daily_stats BEGIN INSERT INTO daily_writes VALUES (1); END;");
  }
  reply_trades(run(0, kEnd));
  std::int64_t writes = 0;
  {
    auto db = state_->db.lock();
    auto st = db->prepare("SELECT count(*) FROM daily_writes");
    ASSERT_TRUE(st.step());
    writes = st.column_int64(0);
  }
  // The sync reads from a day before the newest exit (that of two days
  // back): the two days' records, which the account no longer holds, go
  // with their rows, and the new day's row is written; nothing else.
  EXPECT_EQ(writes, 3);
  const auto after = daily();
  ASSERT_EQ(after.size(), 29u);
  for (std::size_t i = 0; i < 28; ++i) EXPECT_EQ(after[i], before[i]) << before[i].date;
  // The new trade: 10 of price difference less 0.02 of fees.
  EXPECT_DOUBLE_EQ(after.back().total_pnl, 9.98);
  EXPECT_DOUBLE_EQ(after.back().cumulative_pnl, after[27].cumulative_pnl + 9.98);
  EXPECT_EQ(after.back().total_trades, 1);
}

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

TEST_F(BinanceSync, NothingNewLeavesTheJournalAlone) {
  const std::int64_t t = kEnd - 5 * kDayMs;
  seed(binance_trade("bn_keep", "BTCUSDT", t - 1000, t));
  auto result = run(0, kEnd);
  EXPECT_EQ(*result.encoded, "[]");
  EXPECT_EQ(fake_.requests().size(), 5u);  // the positions, then one income request of each kind
  EXPECT_NE(log_.find("[SYNC BINANCE] Новых сделок нет."), std::string::npos);
  EXPECT_EQ(stored().size(), 1u);

  // A start not earlier than the end asks nothing.
  fake_.clear_log();
  result = run(0, t - kDayMs);
  EXPECT_EQ(*result.encoded, "[]");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_NE(log_.find("Новых сделок нет."), std::string::npos);
}

TEST_F(BinanceSync, DuplicateRows) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("BTCUSDT", 1, s + kDayMs, s + 2 * kDayMs);
  // The same funding row twice counts once; the same row content under the
  // other type belongs to the other list.
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s + kDayMs + 5, "-1", 7));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s + kDayMs + 5, "-1", 7));
  // A repeated fill id is dropped; fills without a usable id always count.
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", s + 2 * kDayMs));
  json no_id = fill("BTCUSDT", 0, "BUY", "1", "100", s + 3 * kDayMs);
  account_.add_binance_fill(no_id);
  account_.add_binance_fill(no_id);
  no_id.erase("id");
  account_.add_binance_fill(no_id);
  account_.set_binance_positions({position("BTCUSDT", "3")});

  reply_trades(run(0, kEnd));
  auto journal = stored();
  ASSERT_EQ(journal.size(), 2u);
  const auto& closed = journal[1].exit_time ? journal[1] : journal[0];
  const auto& open = journal[1].exit_time ? journal[0] : journal[1];
  EXPECT_EQ(closed.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(closed.funding, -1);
  EXPECT_EQ(open.fills.size(), 3u);
}

TEST_F(BinanceSync, DelistedSymbolKeepsWhatItHad) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("BTCUSDT", 1, s + kDayMs, s + 20 * kDayMs);
  round_trip("XRPUSDT", 10, s + kDayMs, s + 2 * kDayMs);
  // Opened in the first window, closed in the second, which is never read:
  // the position is no open record.
  account_.add_binance_fill(fill("XRPUSDT", 12, "BUY", "5", "1", s + 3 * kDayMs));
  account_.add_binance_fill(fill("XRPUSDT", 13, "SELL", "5", "1.1", s + 9 * kDayMs, "0.5"));
  account_.add_binance_income(income("REALIZED_PNL", "XRPUSDT", s + 9 * kDayMs, "0.5", 11));
  account_.delist("XRPUSDT", 2);

  auto trades = reply_trades(run(0, kEnd));
  EXPECT_NE(log_.find("[SYNC BINANCE] Монета XRPUSDT удалена с биржи (делистинг). Пропускаем."), std::string::npos);
  std::size_t xrp_requests = 0;
  for (const auto& q : account_.queries(kFills)) xrp_requests += q.find("XRPUSDT") != std::string::npos;
  EXPECT_EQ(xrp_requests, 2u);
  ASSERT_EQ(trades.size(), 2u);  // the BTC trade, and XRP's round trip of the first window
  std::set<std::pair<std::string, std::int64_t>> kept;
  for (const auto& t : stored()) kept.emplace(t.pair, t.exit_time);
  EXPECT_EQ(kept, (std::set<std::pair<std::string, std::int64_t>>{{"BTCUSDT", s + 20 * kDayMs},
                                                                  {"XRPUSDT", s + 2 * kDayMs}}));
}

TEST_F(BinanceSync, DelistedSymbolKeepsItsStoredTrades) {
  const std::int64_t x = kEnd - 5 * kDayMs;
  round_trip("BTCUSDT", 1, x - 7'200'000, x - 3'600'000);
  round_trip("XRPUSDT", 3, x - 10'800'000, x);
  account_.add_binance_fill(fill("XRPUSDT", 5, "BUY", "2", "1", x + 1000));  // still open
  account_.set_binance_positions({position("XRPUSDT", "2")});
  reply_trades(run(0, kEnd));
  const auto before = journal();
  ASSERT_EQ(before.size(), 3u);

  // The next sync starts a day before the newest exit, so it covers every
  // record; XRP has left the exchange since, and answers -1121 at once.
  account_.delist("XRPUSDT");
  reply_trades(run(0, kEnd));
  EXPECT_NE(log_.find("Монета XRPUSDT удалена с биржи"), std::string::npos);
  EXPECT_EQ(journal(), before);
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
      {"rate limited", {Fault::None, {429, R"({"code":-1003,"msg":"Too many requests."})"}},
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

TEST_F(BinanceSync, HedgeModeFundingGoesToTheSideThatPaidIt) {
  // A hedge-mode long and short of BTC both open at a funding instant; the
  // long paid 0.1 (the short's row rounded to nothing and is not there).
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=-0.1 events=1 commission=0.02 fills=2", t,
                            t + 10 * h),
                fmt::format("bn_BTCUSDT_{}_{} SHORT qty=1 pnl=20 funding=0 events=0 commission=0.02 fills=2", t + h,
                            t + 12 * h),
            }));
  // Unequal rows tell the sides apart: no rate is asked.
  EXPECT_EQ(account_.request_count("/fapi/v1/fundingRate"), 0u);
  // Net of fees and funding: 9.88 + 19.98.
  auto db = state_->db.lock();
  EXPECT_NEAR(storage::compute_stats(*db).total_pnl, 29.86, 1e-9);
}

TEST_F(BinanceSync, HedgeModeFundingOfEqualSidesFollowsTheRate) {
  // An equal long and short of BTC across a funding instant: the rows alone
  // cannot say which side received. The rate was negative, so the short paid.
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "0.1", 4));
  account_.add_binance_funding_rate("BTCUSDT", t, "0.00010000");
  account_.add_binance_funding_rate("BTCUSDT", t + 8 * h, "-0.00100000");

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0.1 events=1 commission=0.02 fills=2", t,
                            t + 10 * h),
                fmt::format("bn_BTCUSDT_{}_{} SHORT qty=1 pnl=20 funding=-0.1 events=1 commission=0.02 fills=2",
                            t + h, t + 12 * h),
            }));
  // One request, around the one instant that needed it.
  EXPECT_EQ(account_.queries("/fapi/v1/fundingRate"),
            (std::vector<std::string>{fmt::format("symbol=BTCUSDT&startTime={}&endTime={}&limit=1000",
                                                  t + 8 * h - 60'000, t + 8 * h + 60'000)}));
}

TEST_F(BinanceSync, FundingRateRepliesThatCannotBeUsed) {
  // The equal hedge sides of the test above; the rate history answers badly.
  const std::int64_t t = kEnd - 3 * kDayMs;
  const std::int64_t h = 3'600'000;
  hedge_pair(t);
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "-0.1", 3));
  account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", t + 8 * h, "0.1", 4));
  const std::string rates = "/fapi/v1/fundingRate";
  struct Case {
    const char* name;
    Scripted reply;
    std::string error;           // the sync's rejection, or empty
    const char* long_funding;    // else: what the long gets
  };
  const Case cases[] = {
      {"refused", {Fault::None, {400, R"({"code":-1003,"msg":"Too many requests."})"}}, "Binance ошибка: Too many requests.", ""},
      {"not JSON", {Fault::None, {502, "<html>Bad Gateway</html>"}}, "error decoding response body", ""},
      // Rows without a usable time or rate tell nothing: the usual sign, a
      // positive rate, stands.
      {"unusable rows",
       {Fault::None, {200, fmt::format(R"([{{"symbol":"BTCUSDT","fundingTime":"{}","fundingRate":"-0.001"}},)"
                                       R"({{"symbol":"BTCUSDT","fundingTime":{},"fundingRate":-0.001}},)"
                                       R"({{"symbol":"BTCUSDT","fundingTime":{},"fundingRate":"x"}}, 7, null])",
                                       t + 8 * h, t + 8 * h, t + 8 * h)}},
       "", "-0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    fake_.script(rates, c.reply);
    auto result = run(0, kEnd);
    if (!c.error.empty()) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
      EXPECT_TRUE(stored().empty());
      continue;
    }
    ASSERT_TRUE(result.ok) << result.error;
    const auto trades = journal();
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].side, "LONG");
    EXPECT_EQ(fmt::format("{:g}", trades[0].funding), c.long_funding);
  }
}

TEST_F(BinanceSync, SecondSyncOfTheAccountAtOnceIsRefused) {
  const std::int64_t t = kEnd - 2 * kDayMs;
  round_trip("BTCUSDT", 1, t, t + 1000);
  BinanceSyncOptions slow;
  slow.pause_ms = 300;  // five requests: the first call lasts over a second
  slow.http = http_options();
  const platform::ManualClock at_end(kEnd);
  slow.clock = &at_end;
  auto first = boost::asio::co_spawn(test::task_pool(), sync_binance(app_, *state_, 0, kEnd, slow),
                                     boost::asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto second = run(0, kEnd);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, "Синхронизация уже идёт");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto result = first.get();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(journal().size(), 1u);
  // Once it ended, the next one runs.
  EXPECT_TRUE(run(0, kEnd).ok);
}

TEST_F(BinanceSync, SuccessiveSyncsKeepEveryRoundTripOnceWithItsFunding) {
  // Three syncs as the days go by, each starting a day before the newest
  // exit. ETH and SOL are opened before the first and realise nothing until
  // after the second (ETH only pays funding, SOL only commission, and SOL
  // closes at break-even); XRP reverses at the very instant funding is
  // charged, which the long that was open then pays.
  const std::int64_t t = kEnd - 20 * kDayMs;
  const std::int64_t h = 3'600'000;
  auto commission = [&](const std::string& symbol, std::int64_t time, std::int64_t tran) {
    account_.add_binance_income(income("COMMISSION", symbol, time, "-0.01", tran));
  };
  round_trip("BTCUSDT", 1, t, t + h);
  account_.add_binance_fill(fill("ETHUSDT", 20, "BUY", "2", "50", t + 2 * kDayMs));
  commission("ETHUSDT", t + 2 * kDayMs, 200);
  account_.add_binance_income(income("FUNDING_FEE", "ETHUSDT", t + 3 * kDayMs, "-0.5", 201));
  account_.add_binance_fill(fill("SOLUSDT", 30, "BUY", "1", "20", t + 2 * kDayMs + h));
  commission("SOLUSDT", t + 2 * kDayMs + h, 300);
  round_trip("BTCUSDT", 3, t + 5 * kDayMs, t + 5 * kDayMs + h);
  account_.add_binance_fill(fill("XRPUSDT", 40, "BUY", "10", "1", t + 5 * kDayMs));
  account_.add_binance_fill(fill("XRPUSDT", 41, "SELL", "20", "1.1", t + 5 * kDayMs + 2 * h, "1"));
  account_.add_binance_income(income("REALIZED_PNL", "XRPUSDT", t + 5 * kDayMs + 2 * h, "1", 400));
  account_.add_binance_income(income("FUNDING_FEE", "XRPUSDT", t + 5 * kDayMs + 2 * h, "-0.3", 401));
  account_.add_binance_fill(fill("ETHUSDT", 21, "SELL", "2", "60", t + 7 * kDayMs, "20"));
  account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", t + 7 * kDayMs, "20", 202));
  account_.add_binance_fill(fill("SOLUSDT", 31, "SELL", "1", "20", t + 7 * kDayMs + h));
  commission("SOLUSDT", t + 7 * kDayMs + h, 301);
  account_.add_binance_fill(fill("XRPUSDT", 42, "BUY", "10", "1", t + 7 * kDayMs + 2 * h, "1"));
  account_.add_binance_income(income("REALIZED_PNL", "XRPUSDT", t + 7 * kDayMs + 2 * h, "1", 402));

  const std::string btc_a = fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2",
                                        t, t + h);
  const std::string btc_b = fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2",
                                        t + 5 * kDayMs, t + 5 * kDayMs + h);
  const std::string xrp_long =
      fmt::format("bn_XRPUSDT_{}_{} LONG qty=10 pnl=1 funding=-0.3 events=1 commission=0.015 fills=2",
                  t + 5 * kDayMs, t + 5 * kDayMs + 2 * h);
  // What the exchange holds at each sync.
  account_.set_binance_positions({position("ETHUSDT", "2"), position("SOLUSDT", "1")});
  reply_trades(run(0, t + 4 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                btc_a,
                fmt::format("bn_ETHUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs),
                fmt::format("bn_SOLUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs + h),
            }));

  account_.set_binance_positions({position("ETHUSDT", "2"), position("SOLUSDT", "1"), position("XRPUSDT", "-10")});
  reply_trades(run(0, t + 6 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                btc_a,
                btc_b,
                fmt::format("bn_ETHUSDT_{}_open LONG qty=2 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs),
                fmt::format("bn_SOLUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            t + 2 * kDayMs + h),
                xrp_long,
                fmt::format("bn_XRPUSDT_{}_open SHORT qty=10 pnl=0 funding=0 events=0 commission=0.005 fills=1 Открыта",
                            t + 5 * kDayMs + 2 * h),
            }));

  account_.set_binance_positions({});
  reply_trades(run(0, t + 8 * kDayMs));
  const std::vector<std::string> all = {
      btc_a,
      btc_b,
      fmt::format("bn_ETHUSDT_{}_{} LONG qty=2 pnl=20 funding=-0.5 events=1 commission=0.02 fills=2", t + 2 * kDayMs,
                  t + 7 * kDayMs),
      fmt::format("bn_SOLUSDT_{}_{} LONG qty=1 pnl=0 funding=0 events=0 commission=0.02 fills=2", t + 2 * kDayMs + h,
                  t + 7 * kDayMs + h),
      xrp_long,
      fmt::format("bn_XRPUSDT_{}_{} SHORT qty=10 pnl=1 funding=0 events=0 commission=0.015 fills=2",
                  t + 5 * kDayMs + 2 * h, t + 7 * kDayMs + 2 * h),
  };
  EXPECT_EQ(fixture::describe(journal()), all);
  // Nothing happened since: the same again.
  reply_trades(run(0, t + 9 * kDayMs));
  EXPECT_EQ(fixture::describe(journal()), all);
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

TEST_F(BinanceSync, FeesInAnotherAssetAreCountedAtTheirUsdtPrice) {
  // BNB fees at the BNBUSDT price of their minute: 0.0001 BNB at 600 and at
  // 650 make 0.125 USDT. Minutes within 1,000 of the first are read in one
  // request.
  const std::int64_t m = (kEnd - 10 * kDayMs) / 60'000 * 60'000;
  json open = fill("BTCUSDT", 1, "BUY", "1", "100", m + 5'000);
  json close = fill("BTCUSDT", 2, "SELL", "1", "110", m + 600 * 60'000 + 7'000, "10");
  json later = fill("BTCUSDT", 3, "BUY", "1", "100", m + 2 * kDayMs);
  for (json* f : {&open, &close, &later}) {
    (*f)["commission"] = "0.0001";
    (*f)["commissionAsset"] = "BNB";
    account_.add_binance_fill(*f);
  }
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", m + 600 * 60'000 + 7'000, "10", 1));
  account_.add_binance_kline("BNBUSDT", m, "600");
  account_.add_binance_kline("BNBUSDT", m + 600 * 60'000, "650");
  account_.add_binance_kline("BNBUSDT", m + 2 * kDayMs, "700");
  account_.set_binance_positions({position("BTCUSDT", "1")});

  reply_trades(run(0, kEnd));
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bn_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.125 fills=2", m + 5'000,
                            m + 600 * 60'000 + 7'000),
                fmt::format("bn_BTCUSDT_{}_open LONG qty=1 pnl=0 funding=0 events=0 commission=0.07 fills=1 Открыта",
                            m + 2 * kDayMs),
            }));
  EXPECT_EQ(account_.queries("/fapi/v1/klines"),
            (std::vector<std::string>{fmt::format("symbol=BNBUSDT&interval=1m&startTime={}&endTime={}&limit=1000", m,
                                                  m + 999 * 60'000),
                                      fmt::format("symbol=BNBUSDT&interval=1m&startTime={}&endTime={}&limit=1000",
                                                  m + 2 * kDayMs, m + 2 * kDayMs + 999 * 60'000)}));

  // Without a price for a fee's minute nothing is stored: adding BNB to
  // USDT amounts would misstate the journal.
  const auto before = stored();
  json unpriced = fill("BTCUSDT", 4, "SELL", "1", "100", m + 3 * kDayMs, "0.5");
  unpriced["commission"] = "0.0001";
  unpriced["commissionAsset"] = "BNB";
  account_.add_binance_fill(unpriced);
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", m + 3 * kDayMs, "0.5", 2));
  auto result = run(0, kEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, fmt::format("Binance ошибка: нет цены BNB в USDT на {} для комиссии; журнал не изменён",
                                      format_local_instant(m + 3 * kDayMs)));
  EXPECT_EQ(stored(), before);
}

TEST_F(BinanceSync, FullPagesInOneMillisecondAreReadOnByFillId) {
  // A millisecond cannot be split into halves: its fills are read on from
  // the last fill id, whether the full page was all of them or not.
  for (int n : {1000, 2001}) {
    SCOPED_TRACE(n);
    test::FakeAccount account(fake_);
    const std::int64_t t = kEnd - 5 * kDayMs;
    const std::string symbol = fmt::format("E{}USDT", n);
    for (int i = 0; i < n; ++i) account.add_binance_fill(fill(symbol, 100 + i, "BUY", "0.01", "10", t));
    account.add_binance_fill(fill(symbol, 100 + n, "BUY", "0.01", "10", t + 1));
    account.add_binance_income(income("COMMISSION", symbol, t, "-0.01", 1));
    account.set_binance_positions({position(symbol, fmt::format("{:.2f}", (n + 1) * 0.01).c_str())});
    reply_trades(run(0, kEnd));
    const auto trades = stored();
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].fills.size(), static_cast<std::size_t>(n + 1));
    double qty = 0;
    for (const auto& f : trades[0].fills) qty += f.qty;
    EXPECT_NEAR(qty, (n + 1) * 0.01, 1e-9);
    auto db = state_->db.lock();
    db->exec("DELETE FROM fills; DELETE FROM trades;");
  }
}

// A liquidation's clearance fee is money the account paid for that trade.
TEST_F(BinanceSync, LiquidationClearanceFeeGoesToTheTradeItClosed) {
  const std::int64_t t = kEnd - 5 * kDayMs;
  account_.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", t));
  account_.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "90", t + 60'000, "-10"));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t + 60'000, "-10", 1));
  account_.add_binance_income(income("INSURANCE_CLEAR", "BTCUSDT", t + 60'000, "-0.5", 2));
  // A later round trip of the same symbol keeps its own fees.
  round_trip("BTCUSDT", 3, t + 120'000, t + 180'000);

  ASSERT_TRUE(run(0, kEnd).ok);
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_DOUBLE_EQ(trades[0].pnl, -10);
  EXPECT_DOUBLE_EQ(trades[0].commission, 0.52);
  EXPECT_DOUBLE_EQ(trades[0].pnl + trades[0].funding - trades[0].commission, -10.52);
  EXPECT_DOUBLE_EQ(trades[1].commission, 0.02);
}

// Commission and realised-profit rows are read only to learn the symbols: a
// full page of them in one millisecond (one order filled in 1,001 parts) names
// its symbol, and the sync goes on.
TEST_F(BinanceSync, FullPageOfCommissionRowsInOneMillisecond) {
  const std::int64_t t = kEnd - 5 * kDayMs;
  for (int i = 0; i < 1001; ++i) {
    json f = fill("ETHUSDT", 10 + i, "BUY", "0.001", "100", t);
    f["orderId"] = 77;
    account_.add_binance_fill(f);
    account_.add_binance_income(income("COMMISSION", "ETHUSDT", t, "-0.01", 5000 + i));
  }
  account_.add_binance_fill(fill("ETHUSDT", 2000, "SELL", "1.001", "110", t + 60'000, "10.01"));
  for (int i = 0; i < 1001; ++i)
    account_.add_binance_income(income("REALIZED_PNL", "ETHUSDT", t + 60'000, "0.01", 9000 + i));

  const auto result = run(0, kEnd);
  ASSERT_TRUE(result.ok) << result.error;
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].fills.size(), 1002u);
  EXPECT_NEAR(trades[0].pnl, 10.01, 1e-9);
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
                "bn_BTCUSDT_{}_{} LONG qty=1 pnl=16 funding=-0.3 events=2 commission=0.02 fills=3", beyond,
                kEnd + 2 * d)}));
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

// Ids and times written as decimal text are the numbers they spell; a fill
// whose time cannot be read at all is never stored at 1970.
TEST_F(BinanceSync, NumbersWrittenAsText) {
  const std::int64_t t = kEnd - 5 * kDayMs;
  auto texted = [](json f) {
    f["time"] = std::to_string(f["time"].get<std::int64_t>());
    f["id"] = std::to_string(f["id"].get<std::int64_t>());
    f["orderId"] = std::to_string(f["orderId"].get<std::int64_t>());
    return f;
  };
  account_.add_binance_fill(texted(fill("BTCUSDT", 1, "BUY", "1", "100", t)));
  account_.add_binance_fill(texted(fill("BTCUSDT", 2, "SELL", "1", "110", t + 60'000, "10")));
  json row = income("REALIZED_PNL", "BTCUSDT", t + 60'000, "10", 1);
  row["time"] = std::to_string(t + 60'000);
  account_.add_binance_income(row);

  ASSERT_TRUE(run(0, kEnd).ok);
  auto trades = stored();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].id, fmt::format("bn_BTCUSDT_{}_{}_0", t, t + 60'000));
  EXPECT_EQ(trades[0].date, fmt_date(t + 60'000));
  EXPECT_EQ(trades[0].fills[0].order_id, "9001");

  json untimed = fill("BTCUSDT", 3, "BUY", "1", "100", t + 120'000);
  untimed["time"] = "soon";
  fake_.script(kFills, {Fault::None, {200, json::array({untimed}).dump()}});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance: сделка 3 по BTCUSDT без времени; журнал не изменён");
  EXPECT_EQ(stored().size(), 1u);
}

// A computer clock ahead of the exchange's: the first refusal for the
// timestamp reads the exchange's time once, and every request after it is
// signed with the difference.
TEST_F(BinanceSync, ClockAheadOfTheExchangeIsCorrectedOnce) {
  fake_.set_clock_offset(-3000);
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  const auto result = run(0, kEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_EQ(account_.request_count("/fapi/v1/time"), 1u);

  // An exchange whose time does not help: said in words, not as a dump.
  fake_.script("/fapi/v1/time", {Fault::None, {200, fmt::format(R"({{"serverTime":{}}})",
                                                                     platform::system_clock().now_ms() + 60'000)}});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance: часы компьютера расходятся с биржей на 60 с");
}

// A rate limit with Retry-After is waited out when short; a long one says
// when to try again.
TEST_F(BinanceSync, RateLimitsWithRetryAfter) {
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  test::FakeResponse limited{429, R"({"code":-1003,"msg":"Too many requests."})"};
  limited.headers = {{"Retry-After", "1"}};
  fake_.script(kIncome, {Fault::None, limited});
  const auto waited = run(0, kEnd);
  ASSERT_TRUE(waited.ok) << waited.error;
  EXPECT_EQ(journal().size(), 1u);

  limited.headers = {{"Retry-After", "120"}};
  fake_.script(kIncome, {Fault::None, limited});
  const auto refused = run(0, kEnd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Binance ошибка: Too many requests. (HTTP 429), повторите через 120 с");
}

TEST_F(BinanceSync, RefusalEndsTheSyncAtOnce) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  round_trip("AAAUSDT", 1, s + kDayMs, s + 2 * kDayMs);
  round_trip("BBBUSDT", 3, s + kDayMs, s + 2 * kDayMs);
  round_trip("CCCUSDT", 5, s + kDayMs, s + 2 * kDayMs);
  account_.fault_after(kFills, 1, {Fault::None, {429, R"({"code":-1003,"msg":"Too many requests."})"}});

  auto result = run(0, kEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Binance ошибка: ", 0), 0u) << result.error;
  // Of the 15 fills windows, the refused second one is the last asked.
  EXPECT_EQ(account_.request_count(kFills), 2u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(BinanceSync, FailuresLeaveTheJournalAsItWas) {
  struct Case {
    const char* name;
    const char* path;
    int after;
    Scripted reply;
    std::string error_prefix;
  };
  const std::string rate_limit = R"({"code":-1003,"msg":"Too many requests."})";
  const Case cases[] = {
      {"transport failure midway", kFills, 2, {Fault::Drop, {}}, "error sending request for url ("},
      {"funding refused", kIncome, 1, {Fault::None, {429, rate_limit}},
       "Binance ошибка: Too many requests."},
      {"fills window refused", kFills, 3,
       {Fault::None, {400, R"({"code":-1130,"msg":"Data sent for parameter 'limit' is not valid."})"}},
       "Binance ошибка: Data sent for parameter 'limit' is not valid."},
  };
  const std::int64_t t = kEnd - 40 * kDayMs;
  seed(binance_trade("bn_BTCUSDT_before", "BTCUSDT", t - 1000, t));
  round_trip("BTCUSDT", 1, t - 1000, t);
  round_trip("BTCUSDT", 3, t + 12 * kDayMs, t + 30 * kDayMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = stored();
    const auto stats_before = daily();
    fake_.clear_log();
    test::FakeAccount account(fake_);  // fresh counters for the fault
    account.add_binance_income(income("REALIZED_PNL", "BTCUSDT", t, "10", 1));
    account.add_binance_fill(fill("BTCUSDT", 1, "BUY", "1", "100", t - 1000));
    account.add_binance_fill(fill("BTCUSDT", 2, "SELL", "1", "110", t));
    account.fault_after(c.path, c.after, c.reply);
    // The client sends a GET once more when a kept connection drops.
    if (c.reply.fault == Fault::Drop) account.fault_after(c.path, c.after, c.reply);
    auto result = run(0, kEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(daily(), stats_before);
  }
}

TEST_F(BinanceSync, RefusedRequestsRejectWithTheExchangeText) {
  // A refusal is no "nothing new": the sync rejects with the exchange's own
  // message and the journal stays as it was.
  struct Case {
    const char* name;
    const char* secret;
    std::optional<Scripted> first_income;
    const char* message;
  };
  const Case cases[] = {
      {"wrong secret", "wrong-secret", std::nullopt, "Signature for this request is not valid."},
      {"key without the permission", "test-secret",
       Scripted{Fault::None, {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"}},
       "Invalid API-key, IP, or permissions for action."},
  };
  const std::int64_t t = kEnd - 5 * kDayMs;
  seed(binance_trade("bn_keep", "BTCUSDT", t - 1000, t));
  round_trip("BTCUSDT", 1, t + 1000, t + 2000);
  const auto before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"test-key", c.secret, std::nullopt})), "");
    if (c.first_income) fake_.script(kIncome, *c.first_income);
    fake_.clear_log();
    auto result = run(0, kEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::string("Binance ошибка: ") + c.message);
    EXPECT_EQ(account_.request_count(kFills), 0u);
    EXPECT_EQ(stored(), before);
  }
  // Unknown key, through the other route of the fake.
  ASSERT_EQ(test::failure_text(save_keys_entry(app_, "binance", {"other-key", "test-secret", std::nullopt})), "");
  auto result = run(0, kEnd);
  EXPECT_EQ(result.error, "Binance ошибка: Invalid API-key, IP, or permissions for action.");
  EXPECT_EQ(stored(), before);
}

TEST_F(BinanceSync, FullPagesAreAskedAgainInHalves) {
  const std::int64_t s = kEnd - 30 * kDayMs;
  // 1,500 fills in the first window: 750 round trips a minute apart.
  for (int i = 0; i < 1500; ++i)
    account_.add_binance_fill(fill("BTCUSDT", i + 1, i % 2 ? "SELL" : "BUY", "1", "100", s + 3'600'000 + i * 60'000LL));
  account_.add_binance_income(income("REALIZED_PNL", "BTCUSDT", s + 3'600'000, "0", 1));
  // 1,200 funding rows in the one income window: all of them must arrive.
  for (int i = 0; i < 1200; ++i)
    account_.add_binance_income(income("FUNDING_FEE", "BTCUSDT", s + 3'600'000 + i * 60'000LL, "-0.001", 10 + i));

  reply_trades(run(0, kEnd));
  const auto incomes = account_.queries(kIncome);
  ASSERT_GE(incomes.size(), 4u);
  EXPECT_EQ(incomes[1], window("incomeType", "FUNDING_FEE", s, kEnd));
  EXPECT_EQ(incomes[2], window("incomeType", "FUNDING_FEE", s, s + (kEnd - s) / 2));
  double funding = 0;
  for (const auto& t : stored()) funding += t.funding;
  EXPECT_NEAR(funding, -1.2, 1e-9);  // each row inside a trade's span once, or between trades

  const auto q = account_.queries(kFills);
  ASSERT_GE(q.size(), 3u);
  const std::int64_t w = kBinanceFillsWindowMs;
  EXPECT_EQ(q[0], window("symbol", "BTCUSDT", s, s + w));
  EXPECT_EQ(q[1], window("symbol", "BTCUSDT", s, s + w / 2));
  std::size_t fills = 0;
  for (const auto& t : stored()) fills += t.fills.size();
  EXPECT_EQ(fills, 1500u);
  EXPECT_EQ(stored().size(), 750u);
}

TEST_F(BinanceSync, StoresEverythingOrNothing) {
  const std::int64_t t = kEnd - 2 * kDayMs;
  seed(binance_trade("bn_BTCUSDT_prev", "BTCUSDT", t - 1000, t));
  {
    auto db = state_->db.lock();
    db->exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON trades WHEN NEW.pair = 'BADUSDT' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
  round_trip("BTCUSDT", 1, t - 1000, t);
  round_trip("BADUSDT", 3, t + 1000, t + 2000);
  const auto before = stored();
  const auto stats_before = daily();
  auto result = run(0, kEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "refused by test");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(daily(), stats_before);
}

TEST_F(BinanceSync, WaitsForAWriterOnAnotherConnection) {
  // The signal engine or the proximity tracker writes at the moment the
  // database phase starts: the phase waits for it instead of failing.
  const std::int64_t t = kEnd - 2 * kDayMs;
  seed(binance_trade("bn_BTCUSDT_prev", "BTCUSDT", t - 1000, t));
  round_trip("BTCUSDT", 1, t - 1000, t);
  round_trip("BTCUSDT", 3, t + 1000, t + 2000);
  auto other = test::must(storage::open_connection(dir_ / "diary.db"));
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO bot_signals (id, pair, time) VALUES ('bot_X_1', 'XUSDT', 1)");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other.exec("COMMIT");
  });
  auto result = run(0, kEnd);
  writer.join();
  ASSERT_TRUE(result.ok) << result.error;
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id, fmt::format("bn_BTCUSDT_{}_{}", t - 1000, t));
  EXPECT_EQ(trades[1].id, fmt::format("bn_BTCUSDT_{}_{}", t + 1000, t + 2000));
}

TEST_F(BinanceSync, RefusesWithoutKeysOrWithAPoisonedJournal) {
  test::TempDir other;
  test::FakeApp no_keys(other.path());
  no_keys.settings_.binance_futures_rest = fake_.base_url();
  BinanceSyncOptions options;
  options.pause_ms = 0;
  auto r = test::run_async([&] { return sync_binance(no_keys, *state_, 0, kEnd, options); });
  EXPECT_EQ(r.error, "Ключи не найдены");

  // A journal that cannot be read fails the sync before anything is asked:
  // where it would start is not known.
  {
    auto db = state_->db.lock();
    db->exec("ALTER TABLE trades RENAME TO trades_elsewhere");
  }
  round_trip("BTCUSDT", 1, kEnd - 2 * kDayMs, kEnd - kDayMs);
  r = run(0, kEnd);
  EXPECT_EQ(r.error, "Журнал не читается: no such table: trades");
  EXPECT_TRUE(fake_.requests().empty());

  state_->db.poison();
  r = run(0, kEnd);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BinanceSync, ThroughTheCommandTable) {
  // One window of each kind and the positions, so the real pause costs five
  // times 300 ms. The history is read up to the real clock, as the page asks.
  const std::int64_t now = platform::system_clock().now_ms();
  seed(binance_trade("bn_prev", "BTCUSDT", now - 3 * kDayMs, now - 2 * kDayMs));
  round_trip("BTCUSDT", 1, now - 2 * kDayMs, now - kDayMs);
  auto reply = std::make_shared<test::RecordingReply>();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(dispatch(command_table(), app_, "sync_binance",
                       json{{"startTime", 0}, {"endTime", now}}.dump(), reply));
  ASSERT_TRUE(reply->wait(std::chrono::seconds(30)));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply->ok()) << reply->error();
  EXPECT_EQ(reply->value().size(), 1u);
  EXPECT_EQ(fake_.requests().size(), 6u);

  auto bad = std::make_shared<test::RecordingReply>();
  ASSERT_TRUE(dispatch(command_table(), app_, "sync_binance", json{{"endTime", kEnd}}.dump(), bad));
  ASSERT_TRUE(bad->wait());
  EXPECT_FALSE(bad->ok());
}

class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(BinanceSyncStartLine, LocalDateTimeWithOffset) {
  {
    LocalTimeZone tz("Europe/Moscow");
    EXPECT_EQ(format_local_instant(1'738'332'309'123), "2025-01-31 17:05:09.123 +03:00");
    EXPECT_EQ(format_local_instant(1'738'332'309'000), "2025-01-31 17:05:09 +03:00");
  }
  {
    LocalTimeZone tz("America/St_Johns");
    EXPECT_EQ(format_local_instant(0), "1969-12-31 20:30:00 -03:30");
    EXPECT_EQ(format_local_instant(-1), "1969-12-31 20:29:59.999 -03:30");
  }
}

}  // namespace
}  // namespace pellomar::sync
