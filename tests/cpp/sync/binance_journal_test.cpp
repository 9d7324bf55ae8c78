// Storing the result: all or nothing, one sync at a time, from the page.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "cpp/sync/binance_sync_fixture.hpp"
#include "host/dispatcher.hpp"

namespace pellomar::sync {
namespace {

using namespace binance_fixture;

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

TEST_F(BinanceSync, ThroughTheCommandTable) {
  // One window of each kind and the positions, with the command's own pace
  // and the real clock. The history is read up to the real clock, as the
  // page asks.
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

}  // namespace
}  // namespace pellomar::sync
