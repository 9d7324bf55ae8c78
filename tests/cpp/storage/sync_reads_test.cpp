// What a synchronisation reads of the stored trades: the answers, and that the
// reads by exit time find their rows through an index rather than by reading
// the whole journal, also on a file the previous release made.
#include "storage/sync_reads.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpp/storage/journal_fixture.hpp"
#include "storage/trades.hpp"

namespace pellomar::test {
namespace {

// The journal tables as the release before the exit-time index created them.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE trades (id TEXT PRIMARY KEY, exchange TEXT, date TEXT, entry_time INTEGER, exit_time INTEGER,
  pair TEXT, side TEXT, entry_price REAL, exit_price REAL, volume REAL, pnl REAL, funding REAL, commission REAL,
  notes TEXT, funding_events TEXT);
CREATE TABLE fills (id INTEGER PRIMARY KEY AUTOINCREMENT, trade_id TEXT REFERENCES trades(id) ON DELETE CASCADE,
  time INTEGER, side TEXT, price REAL, qty REAL, usd_value REAL, commission REAL, is_entry INTEGER, order_id TEXT);
CREATE INDEX idx_td ON trades(date);
CREATE INDEX idx_tp ON trades(pair);
CREATE INDEX idx_ft ON fills(trade_id);
)sql";

// Every statement the connection ran, with the rows it read by a full scan.
struct Ran {
  // The SQL text of one statement, as SQLite reports it, paired with its full-scan step counter.
  std::string sql;
  int fullscan_steps = 0;
};

// A trace_v2 callback for SQLITE_TRACE_PROFILE events, where p is the finished statement and ctx
// is the vector<Ran> handed to sqlite3_trace_v2. Other event types are ignored.
int on_profile(unsigned type, void* ctx, void* p, void*) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  static_cast<std::vector<Ran>*>(ctx)->push_back(
      {sqlite3_sql(stmt), sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0)});
  return 0;
}

// Column 3 of EXPLAIN QUERY PLAN is the detail text of each plan step, such as a line starting
// with SCAN or naming an index.
std::vector<std::string> plan_of(platform::Db& db, const std::string& sql) {
  auto st = db.prepare("EXPLAIN QUERY PLAN " + sql);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(3));
  return out;
}

// Trades of both exchanges over 200 days, one an hour-long trade a day each,
// two Binance positions still open.
void fill_journal(platform::Db& db) {
  // All inserts run in one transaction rather than one per save. Trades are named bi_N or by_N
  // from the exchange's first two letters, and Bybit's start two hours later each day.
  const std::int64_t day = 86'400'000;
  const std::int64_t t0 = 1'700'000'000'000;
  db.exec("BEGIN");
  for (int i = 0; i < 200; ++i) {
    for (const char* exchange : {"binance", "bybit"}) {
      auto t = make_trade(std::string(exchange).substr(0, 2) + "_" + std::to_string(i), exchange, "2025-01-01",
                          t0 + i * day + (exchange[1] == 'y' ? 7'200'000 : 0));
      storage::save_trade_db(db, t);
    }
  }
  // Two Binance trades, entered on days 100 and 101, keep exit_time 0, which marks them as still
  // open.
  for (int i = 0; i < 2; ++i) {
    auto open = make_trade("bi_open_" + std::to_string(i), "binance", "2025-01-01", t0 + (100 + i) * day);
    open.exit_time = 0;
    open.exit_price = 0;
    storage::save_trade_db(db, open);
  }
  db.exec("COMMIT");
}

class SyncReadsTest : public JournalTest {
 protected:
  void SetUp() override { fill_journal(db); }
};

TEST_F(SyncReadsTest, AnswersWorkedFromTheJournal) {
  const std::int64_t day = 86'400'000;
  const std::int64_t t0 = 1'700'000'000'000;
  // make_trade closes a trade two seconds after it entered.
  EXPECT_EQ(storage::newest_exit(db, "binance"), t0 + 199 * day + 2000);
  EXPECT_EQ(storage::newest_exit(db, "bybit"), t0 + 199 * day + 7'200'000 + 2000);
  // An exchange with no trades gives 0.
  EXPECT_EQ(storage::newest_exit(db, "okx"), 0);

  std::vector<std::string> ids;
  // The bound is bi_197's exit exactly, and bi_197 is included, so a span ending at the bound
  // counts. bi_196 exits a day earlier and is left out, while both open trades (exit 0) are
  // included.
  for (const auto& s : storage::spans_touched_from(db, "binance", t0 + 197 * day + 2000)) ids.push_back(s.id);
  // Sorted because the result's order is not part of what is checked.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"bi_197", "bi_198", "bi_199", "bi_open_0", "bi_open_1"}));
  EXPECT_EQ(storage::open_pairs(db, "binance"), (std::set<std::string>{"BTCUSDT"}));
  EXPECT_TRUE(storage::open_pairs(db, "bybit").empty());
}

TEST_F(SyncReadsTest, ReadsByExitTimeUseAnIndexNotAScan) {
  std::vector<Ran> ran;
  // The callback records every statement the three reads run on this connection.
  sqlite3_trace_v2(db.handle(), SQLITE_TRACE_PROFILE, on_profile, &ran);
  storage::newest_exit(db, "binance");
  storage::spans_touched_from(db, "binance", 1'700'000'000'000);
  storage::open_pairs(db, "binance");
  // The trace is removed before plan_of runs, so its EXPLAIN statements are not recorded and the
  // callback stops writing to ran.
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);

  // Three entries mean each read ran exactly one statement.
  ASSERT_EQ(ran.size(), 3u);
  for (const auto& r : ran) {
    EXPECT_EQ(r.fullscan_steps, 0) << r.sql;
    const auto plan = plan_of(db, r.sql);
    std::string text;
    for (const auto& line : plan) text += line + "\n";
    // No plan step may start with SCAN, and one must name idx_texit; together these show the index
    // serves the read.
    EXPECT_TRUE(std::none_of(plan.begin(), plan.end(), [](const std::string& d) { return d.rfind("SCAN", 0) == 0; }))
        << r.sql << "\n" << text;
    EXPECT_NE(text.find("INDEX idx_texit"), std::string::npos) << r.sql << "\n" << text;
  }
}

TEST(SyncReadsOldFile, AFileOfThePreviousReleaseGainsTheIndexAndKeepsItsTrades) {
  TempDir dir;
  const auto path = dir / "diary.db";
  std::string before;
  {
    platform::Db old = must(storage::open_connection(path));
    old.exec(kOldSchema);
    fill_journal(old);
    before = storage::load_trades_json(old);
  }
  // init_db runs twice on the old file: the first start must add idx_texit, and the second must
  // find it in place, with the stored trades unchanged both times.
  for (int start = 0; start < 2; ++start) {
    platform::Db db = must(storage::init_db(path));
    auto st = db.prepare("SELECT sql FROM sqlite_master WHERE type='index' AND name='idx_texit'");
    ASSERT_TRUE(st.step()) << "start " << start;
    EXPECT_EQ(st.column_text(0), "CREATE INDEX idx_texit ON trades(exchange, exit_time)");
    EXPECT_EQ(storage::load_trades_json(db), before) << "start " << start;
    EXPECT_EQ(storage::newest_exit(db, "bybit"), 1'700'000'000'000 + 199 * 86'400'000LL + 7'200'000 + 2000);
  }
}

}  // namespace
}  // namespace pellomar::test
