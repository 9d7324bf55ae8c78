// Daily statistics and the summary, on a real journal file.
#include "storage/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "cpp/storage/journal_fixture.hpp"
#include "storage/trades.hpp"

namespace pellomar::test {
namespace {

using storage::DailyStat;
using storage::Stats;

class StatsTest : public JournalTest {
 protected:
  int next_ = 0;
  // A Bybit record's pnl is already net of fees and funding: these cases count
  // it as stored. Without a price difference or fees, a pnl of 0 is even.
  void add(const std::string& date, double pnl) {
    ++next_;
    auto t = make_trade("t" + std::to_string(next_), "bybit", date, next_ * 1000, pnl);
    t.exit_price = t.entry_price;
    t.commission = t.funding = 0;
    storage::save_trade_db(db, t);
  }
};

// A Binance record's pnl is the price difference alone: the statistics take
// its commission off and add its (signed) funding; a Bybit pnl counts as stored.
TEST_F(StatsTest, BinanceProfitIsNetOfFeesAndFunding) {
  auto put = [&](const char* id, const char* exchange, const char* date, double pnl, double commission, double funding,
                 bool open = false) {
    auto t = make_trade(id, exchange, date, 1000, pnl);
    t.commission = commission;
    t.funding = funding;
    if (open) t.exit_time = 0, t.exit_price = 0;
    storage::save_trade_db(db, t);
  };
  put("bn_win", "binance", "2025-03-10", 10, 0.5, -0.25);      // 9.25
  put("bn_fees_eat_it", "binance", "2025-03-10", 0.5, 0.75, 0);  // -0.25: a loss once fees are paid
  put("bn_open", "binance", "2025-03-11", 0, 0.4, 0, true);     // still open: neither win nor loss
  put("bb_loss", "bybit", "2025-03-11", -3, 0.5, -0.5);          // -3 as stored
  storage::recalc(db);
  EXPECT_EQ(storage::load_daily_stats(db), (std::vector<DailyStat>{
                                               {"2025-03-10", 9, 2, 1, 1, 50, 9},
                                               {"2025-03-11", -3, 2, 0, 1, 0, 6},
                                           }));
  const Stats s = storage::compute_stats(db);
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.losses, 2);
  EXPECT_DOUBLE_EQ(s.total_pnl, 6);
  EXPECT_DOUBLE_EQ(s.avg_win, 9.25);
  EXPECT_DOUBLE_EQ(s.avg_loss, -1.625);
  // The stored records keep their own pnl.
  EXPECT_EQ(storage::load_trade(db, "bn_win")->pnl, 10);
}

// The page's journal figures are tested on the same table (tests/page).
TEST_F(StatsTest, NetProfitOfEachTradeAsThePageWorksIt) {
  const char* dir = std::getenv("PELLOMAR_SOURCE_DIR");
  ASSERT_NE(dir, nullptr);
  std::ifstream in(std::filesystem::path(dir) / "tests/fixtures/net_rule.json");
  ASSERT_TRUE(in);
  const auto rows = nlohmann::json::parse(in)["rows"];
  ASSERT_GE(rows.size(), 10u);
  std::vector<storage::RawTrade> trades;
  for (const auto& row : rows) {
    auto t = make_trade("t" + std::to_string(trades.size()), row["exchange"], "2025-03-10", 1000);
    t.side = row["side"];
    t.entry_price = row["entryPrice"];
    t.exit_price = row["exitPrice"];
    t.volume = row["volume"];
    t.exit_time = row["exitTime"];
    t.pnl = row["pnl"].is_null() ? std::numeric_limits<double>::quiet_NaN() : row["pnl"].get<double>();
    t.commission = row["commission"];
    t.funding = row["funding"];
    trades.push_back(t);
  }
  // Each trade alone: the day, the sum and the count of wins and losses.
  double total = 0, won = 0, lost = 0;
  std::int64_t wins = 0, losses = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]["case"].get<std::string>());
    const double net = rows[i]["net"];
    db.exec("DELETE FROM trades");
    storage::save_trade_db(db, trades[i]);
    storage::recalc(db);
    const auto days = storage::load_daily_stats(db);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_NEAR(days[0].total_pnl, net, 1e-9);
    const Stats s = storage::compute_stats(db);
    EXPECT_NEAR(s.total_pnl, net, 1e-9);
    EXPECT_EQ(s.wins, net > 0 ? 1 : 0);
    EXPECT_EQ(s.losses, net < 0 ? 1 : 0);
    total += net;
    (net > 0 ? won : lost) += net;
    wins += net > 0;
    losses += net < 0;
  }
  // All of them together.
  db.exec("DELETE FROM trades");
  for (const auto& t : trades) storage::save_trade_db(db, t);
  storage::recalc(db);
  const Stats s = storage::compute_stats(db);
  EXPECT_EQ(s.total, static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(s.wins, wins);
  EXPECT_EQ(s.losses, losses);
  EXPECT_NEAR(s.total_pnl, total, 1e-9);
  EXPECT_NEAR(s.avg_win, won / wins, 1e-9);
  EXPECT_NEAR(s.avg_loss, lost / losses, 1e-9);
  EXPECT_NEAR(storage::load_daily_stats(db).at(0).cumulative_pnl, total, 1e-9);
}

TEST_F(StatsTest, EmptyJournal) {
  storage::recalc(db);
  EXPECT_TRUE(storage::load_daily_stats(db).empty());
  EXPECT_EQ(storage::compute_stats(db), (Stats{0, 0, 0, 0, 0, 0, 0, "—"}));
}

TEST_F(StatsTest, SummaryOfWinsLossesAndEvenTrades) {
  for (double pnl : {30.0, 10.0, -20.0, 0.0}) add("2025-03-10", pnl);
  // The profit factor is gross profit over gross loss: 40 / 20.
  EXPECT_EQ(storage::compute_stats(db), (Stats{4, 2, 1, 50, 20, 20, -20, "2"}));
}

TEST_F(StatsTest, ProfitFactorOfTheSumsNotOfTheAverages) {
  // A losing month with 35 % wins: 7 wins of 25 (175) and 13 losses of 26
  // (338); the averages' ratio, 25 / 26, would read about 0.96.
  for (int i = 0; i < 7; ++i) add("2025-03-10", 25);
  for (int i = 0; i < 13; ++i) add("2025-03-11", -26);
  const Stats s = storage::compute_stats(db);
  EXPECT_EQ(s.total_pnl, -163);
  EXPECT_EQ(s.profit_factor, "0.5177514792899408");
}

TEST_F(StatsTest, ProfitFactorNeedsALossAboveATenthOfACent) {
  struct Case {
    std::vector<double> pnls;
    const char* profit_factor;
  } cases[] = {
      {{5, 7}, "—"},
      {{5, -0.001}, "—"},
      {{5, -0.0011}, "4545.454545454545"},
      {{0, -5}, "0"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM trades");
    for (double pnl : c.pnls) add("2025-03-10", pnl);
    const Stats s = storage::compute_stats(db);
    EXPECT_EQ(s.profit_factor, c.profit_factor) << c.pnls.back();
    if (c.pnls.back() > 0) {
      EXPECT_EQ(s.avg_loss, 0);
    }
  }
}

TEST(ProfitFactorText, ShortestPlainDecimal) {
  struct Case {
    double gross_profit, gross_loss;
    const char* text;
  } cases[] = {
      {20, -20, "1"},
      {30, -20, "1.5"},
      {3, -1, "3"},
      {1, -3, "0.3333333333333333"},
      {7, -3, "2.3333333333333335"},
      {1e22, -1, "10000000000000000000000"},
      {1e-7, -1, "0.0000001"},
      {5, 0, "—"},
      {5, -0.001, "—"},
      {5, 0.002, "2500"},  // the absolute value of the loss is used
  };
  for (const auto& c : cases) EXPECT_EQ(storage::profit_factor_text(c.gross_profit, c.gross_loss), c.text) << c.text;
}

TEST_F(StatsTest, DailyRowsWithRunningTotal) {
  add("2025-03-10", 5);
  add("2025-03-10", -3);
  add("2025-03-11", 0);
  add("2025-03-09", -1.5);
  storage::recalc(db);
  EXPECT_EQ(storage::load_daily_stats(db), (std::vector<DailyStat>{
                                               {"2025-03-09", -1.5, 1, 0, 1, 0, -1.5},
                                               {"2025-03-10", 2, 2, 1, 1, 50, 0.5},
                                               {"2025-03-11", 0, 1, 0, 0, 0, 0.5},
                                           }));
  // A rebuild replaces the rows whole.
  db.exec("DELETE FROM trades WHERE date='2025-03-09'");
  storage::recalc(db);
  auto days = storage::load_daily_stats(db);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], (DailyStat{"2025-03-10", 2, 2, 1, 1, 50, 2}));
  EXPECT_EQ(days[1], (DailyStat{"2025-03-11", 0, 1, 0, 0, 0, 2}));
}

// Rebuilt from a date on: the rows before it stand (their running total
// carries on), the rows from it are those of the trades now.
TEST_F(StatsTest, DailyRowsRebuiltFromADate) {
  add("2025-03-09", -1.5);
  add("2025-03-10", 5);
  add("2025-03-11", 4);
  storage::recalc(db);
  // Marks the row before the date: a rebuild from the date leaves it as it is.
  db.exec("UPDATE daily_stats SET win_count=7 WHERE date='2025-03-09'");
  db.exec("DELETE FROM trades WHERE date='2025-03-11'");
  add("2025-03-10", -3);
  add("2025-03-12", 1);
  storage::recalc_from(db, "2025-03-10");
  EXPECT_EQ(storage::load_daily_stats(db), (std::vector<DailyStat>{
                                               {"2025-03-09", -1.5, 1, 7, 1, 0, -1.5},
                                               {"2025-03-10", 2, 2, 1, 1, 50, 0.5},
                                               {"2025-03-12", 1, 1, 1, 0, 100, 1.5},
                                           }));
  // From before every date, and from none: the whole table.
  storage::recalc_from(db, "2000-01-01");
  EXPECT_EQ(storage::load_daily_stats(db).at(0), (DailyStat{"2025-03-09", -1.5, 1, 0, 1, 0, -1.5}));
  db.exec("UPDATE daily_stats SET win_count=7");
  storage::recalc_from(db, "");
  EXPECT_EQ(storage::load_daily_stats(db).at(2), (DailyStat{"2025-03-12", 1, 1, 1, 0, 100, 1.5}));
}

// pnl NULL is what SQLite keeps of a NaN; the day still counts the trade.
TEST_F(StatsTest, NullPnlAddsNothingToTheDay) {
  add("2025-03-10", 2);
  add("2025-03-11", 1);
  db.exec("UPDATE trades SET pnl=NULL WHERE date='2025-03-11'");
  storage::recalc(db);
  auto days = storage::load_daily_stats(db);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[1], (DailyStat{"2025-03-11", 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(storage::compute_stats(db), (Stats{2, 1, 0, 50, 2, 2, 0, "—"}));
}

// A sum beyond a double's range still makes a day's row, read back as the
// infinity or NaN it became. An infinite pnl is no number, as on the page,
// where it arrives as null: without a price difference it is an even trade.
TEST_F(StatsTest, NonFiniteDaySumStaysReadable) {
  const double max = std::numeric_limits<double>::max();
  add("2025-03-10", max);
  add("2025-03-10", max);
  add("2025-03-11", -max);
  add("2025-03-11", -max);
  add("2025-03-11", std::numeric_limits<double>::infinity());
  storage::recalc(db);
  auto days = storage::load_daily_stats(db);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].total_pnl, std::numeric_limits<double>::infinity());
  EXPECT_EQ(days[0].win_count, 2);
  EXPECT_EQ(days[1].total_pnl, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(days[1].total_trades, 3);
  EXPECT_EQ(days[1].win_count, 0);
  EXPECT_EQ(days[1].loss_count, 2);
  EXPECT_TRUE(std::isnan(days[1].cumulative_pnl));  // inf + -inf
  EXPECT_NE(storage::to_json_text(days[1]).find("\"cumulativePnl\":null"), std::string::npos);
}

TEST_F(StatsTest, FailedRebuildKeepsTheOldRows) {
  add("2025-03-10", 1);
  storage::recalc(db);
  add("2025-03-11", 2);
  db.exec(
      "CREATE TEMP TRIGGER fail_day BEFORE INSERT ON daily_stats WHEN NEW.date='2025-03-11' "
      "BEGIN SELECT RAISE(ABORT, 'day failure'); END");
  EXPECT_THROW(storage::recalc(db), platform::DbError);
  EXPECT_EQ(storage::load_daily_stats(db), (std::vector<DailyStat>{{"2025-03-10", 1, 1, 1, 0, 100, 1}}));
}

TEST_F(StatsTest, StrictDailyRows) {
  add("2025-03-10", 1);
  storage::recalc(db);
  struct Case {
    const char* update;
    const char* error;
  } cases[] = {
      {"UPDATE daily_stats SET date=NULL", "Invalid column type Null at index: 0, name: date"},
      {"UPDATE daily_stats SET total_trades=NULL", "Invalid column type Null at index: 2, name: total_trades"},
      {"UPDATE daily_stats SET win_count=0.5", "Invalid column type Real at index: 3, name: win_count"},
      {"UPDATE daily_stats SET winrate='high'", "Invalid column type Text at index: 5, name: winrate"},
  };
  for (const auto& c : cases) {
    storage::recalc(db);
    db.exec(c.update);
    auto loaded = platform::db_result([&] { return storage::load_daily_stats(db); });
    ASSERT_FALSE(loaded) << c.update;
    EXPECT_EQ(loaded.error(), c.error);
  }
}

}  // namespace
}  // namespace pellomar::test
