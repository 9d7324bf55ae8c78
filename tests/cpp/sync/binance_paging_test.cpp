// What is asked of the exchange: windows, pages, duplicates, delisted symbols.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "cpp/sync/binance_sync_fixture.hpp"

namespace pellomar::sync {
namespace {

using namespace binance_fixture;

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

// Each income kind is read over the whole range in turn, and each says how
// far it has come: the history (realised profit), then funding, commission
// and clearance fees, then the symbols' fills.
TEST_F(BinanceSync, EveryIncomeKindSaysTheMonthItHasReached) {
  // From 2025-04-06 (the stored record) to 2025-06-15: windows ending
  // 2025-05-06, 2025-06-05 and 2025-06-15.
  seed(binance_trade("bn_BTCUSDT_old", "BTCUSDT", kEnd - 70 * kDayMs, kEnd - 69 * kDayMs));
  round_trip("BTCUSDT", 1, kEnd - 5 * kDayMs, kEnd - 4 * kDayMs);
  ASSERT_TRUE(run(0, kEnd).ok);

  std::vector<std::string> progress;
  for (const auto& e : app_.events())
    if (e.name == "sync_progress") progress.push_back(e.payload.dump());
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"({"exchange":"binance","month":"2025-05"})",
                          R"({"exchange":"binance","month":"2025-06"})",
                          R"({"exchange":"binance","kind":"funding","month":"2025-05"})",
                          R"({"exchange":"binance","kind":"funding","month":"2025-06"})",
                          R"({"exchange":"binance","kind":"commission","month":"2025-05"})",
                          R"({"exchange":"binance","kind":"commission","month":"2025-06"})",
                          R"({"exchange":"binance","kind":"insurance","month":"2025-05"})",
                          R"({"exchange":"binance","kind":"insurance","month":"2025-06"})",
                          R"({"done":1,"exchange":"binance","total":1})",
                      }));
  for (const char* line : {"История прочитана до 2025-05\n", "История фандинга прочитана до 2025-06\n",
                           "История комиссий прочитана до 2025-05\n",
                           "История ликвидационных сборов прочитана до 2025-06\n"})
    EXPECT_NE(log_.find(std::string("[SYNC BINANCE] ") + line), std::string::npos) << line << log_;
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
