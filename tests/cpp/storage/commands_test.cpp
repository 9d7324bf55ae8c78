// The seven journal commands through the dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include "cpp/storage/journal_fixture.hpp"
#include "cpp/support/call_command.hpp"
#include "storage/drawings.hpp"
#include "storage/stats.hpp"
#include "storage/trades.hpp"

namespace pellomar::test {
namespace {

using nlohmann::json;

// Each test opens a new journal, diary.db, in its own temporary folder and hands it to FakeApp, so
// commands travel through the same dispatcher the page uses.
class JournalCommandsTest : public ::testing::Test {
 protected:
  JournalCommandsTest() { app.manage(std::make_shared<AppState>(must(storage::init_db(dir / "diary.db")))); }

  // Sends the arguments as JSON text, as the page would, and requires only that the reply was
  // settled; success is left to the caller, so error cases can use this too.
  std::shared_ptr<RecordingReply> call(const char* name, const json& args = json::object()) {
    auto reply = call_command(app, name, args.dump());
    EXPECT_TRUE(reply->settled()) << name;
    return reply;
  }
  // The reply as the page receives it.
  json answer(const char* name, const json& args = json::object()) {
    // Requires success, then reparses the dumped value, so the comparison sees the JSON the page
    // parses rather than the value held in memory.
    auto reply = call(name, args);
    EXPECT_TRUE(reply->ok()) << name << ": " << reply->error();
    return json::parse(reply->value().dump());
  }
  template <class F>
  void with_db(F&& f) {
    // The guard holds the journal's lock while f runs and releases it when with_db returns.
    auto db = app.state()->db.lock();
    f(*db);
  }

  // dir is declared before app, so app is destroyed first and the folder outlives everything the
  // app holds.
  TempDir dir;
  FakeApp app;
};

// On an empty journal, lists come back as empty arrays, single lookups and deletes of unknown ids
// as null, and get_stats as zeros with the dash as its profit factor.
TEST_F(JournalCommandsTest, EmptyJournal) {
  EXPECT_EQ(answer("get_trades"), json::array());
  EXPECT_EQ(answer("get_trade_by_id", {{"id", "bn_x"}}), nullptr);
  EXPECT_EQ(answer("delete_trade", {{"id", "bn_x"}}), nullptr);
  EXPECT_EQ(answer("get_daily_stats"), json::array());
  EXPECT_EQ(answer("get_stats"), json::parse(R"({"total":0,"wins":0,"losses":0,"winrate":0,"totalPnl":0,
      "avgWin":0,"avgLoss":0,"profitFactor":"—"})"));
  EXPECT_EQ(answer("get_symbol_drawings", {{"symbol", "BTCUSDT"}}), nullptr);
}

TEST_F(JournalCommandsTest, TradesAsThePageReadsThem) {
  // An open trade: exit time 0 and a NaN pnl, which the page receives as null.
  auto open = make_trade("bb_open", "bybit", "2025-03-11", 5000, 0, 1);
  open.exit_time = 0;
  open.notes = "Открыта";
  open.pnl = std::numeric_limits<double>::quiet_NaN();
  with_db([&](platform::Db& db) {
    storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-10", 1000, 2.5, 2));
    storage::save_trade_db(db, open);
  });

  const json trades = answer("get_trades");
  ASSERT_EQ(trades.size(), 2u);
  // bb_open is later than bn_a by both date and entry time, and it comes first.
  EXPECT_EQ(trades[0]["id"], "bb_open");
  EXPECT_EQ(trades[0]["notes"], "Открыта");
  EXPECT_EQ(trades[0]["pnl"], nullptr);
  EXPECT_EQ(trades[0]["exitTime"], 0);
  // The full shape the page reads: camelCase keys, notes null when unset, and the funding events
  // and fills as nested arrays.
  EXPECT_EQ(trades[1], json::parse(R"({"id":"bn_a","exchange":"binance","date":"2025-03-10","entryTime":1000,
      "exitTime":3000,"pair":"BTCUSDT","side":"LONG","entryPrice":100.25,"exitPrice":101.5,"volume":1002.5,
      "pnl":2.5,"funding":-0.125,"fundingEvents":[{"time":1010,"amount":-0.125}],"commission":0.5,"notes":null,
      "fills":[{"time":1000,"side":"BUY","price":100.25,"qty":5,"usdValue":501.25,"commission":0.125,
                "isEntry":true,"orderId":"order_0"},
               {"time":2000,"side":"SELL","price":101.25,"qty":5,"usdValue":502.25,"commission":0.125,
                "isEntry":false,"orderId":"order_1"}]})"));
  // A lookup by id gives the same object as the matching list entry.
  EXPECT_EQ(answer("get_trade_by_id", {{"id", "bn_a"}}), trades[1]);
}

TEST_F(JournalCommandsTest, DeleteTradeRebuildsTheDailyRows) {
  with_db([&](platform::Db& db) {
    // Bybit records: their pnl counts as stored. One without (0) is worked
    // from its prices: 10 coins from 100.25 to 101.5, less the fee 0.5, plus
    // the funding fee of -0.125 it received: 12.125.
    storage::save_trade_db(db, make_trade("bb_a", "bybit", "2025-03-10", 1000, 5));
    storage::save_trade_db(db, make_trade("bb_b", "bybit", "2025-03-10", 2000, -3));
    storage::save_trade_db(db, make_trade("bb_c", "bybit", "2025-03-11", 3000, 0));
    // recalc builds the daily rows from the saved trades.
    storage::recalc(db);
  });
  // 2025-03-10 holds 5 and -3: a total of 2, one win and one loss, a 50% winrate; 2025-03-11 adds
  // 12.125, so the running total reaches 14.125.
  EXPECT_EQ(answer("get_daily_stats"), json::parse(R"([
      {"date":"2025-03-10","totalPnl":2,"totalTrades":2,"winCount":1,"lossCount":1,"winrate":50,"cumulativePnl":2},
      {"date":"2025-03-11","totalPnl":12.125,"totalTrades":1,"winCount":1,"lossCount":0,"winrate":100,"cumulativePnl":14.125}])"));
  // The delete rebuilds the daily rows itself, leaving only 2025-03-10.
  EXPECT_EQ(answer("delete_trade", {{"id", "bb_c"}}), nullptr);
  EXPECT_EQ(answer("get_daily_stats").size(), 1u);
  EXPECT_EQ(answer("get_trades").size(), 2u);
  // Of the two trades left, wins of 5 over losses of 3 give 1.6666666666666667, sent as a string
  // at full double precision.
  EXPECT_EQ(answer("get_stats")["profitFactor"], "1.6666666666666667");
}

TEST_F(JournalCommandsTest, Drawings) {
  // The drawings text is stored and returned verbatim, spacing included; symbols match exactly, so
  // the lowercase name finds nothing.
  const std::string text = R"([{"tool":"level", "notify":true}])";
  EXPECT_EQ(answer("save_symbol_drawings", {{"symbol", "BTCUSDT"}, {"drawingsJson", text}}), nullptr);
  EXPECT_EQ(answer("get_symbol_drawings", {{"symbol", "BTCUSDT"}}), text);
  EXPECT_EQ(answer("get_symbol_drawings", {{"symbol", "btcusdt"}}), nullptr);
}

// One symbol's drawings have a bound: a page gone wrong cannot fill the
// journal (and the memory of the program) with one call.
TEST_F(JournalCommandsTest, DrawingsOverTheirBoundAreRefusedAndTheSavedOnesKept) {
  // A megabyte is under the bound and round-trips; a text of exactly kMaxDrawingsBytes is also
  // accepted, even though it is not JSON.
  const std::string megabyte = "[\"" + std::string(1'000'000, 'x') + "\"]";
  EXPECT_EQ(answer("save_symbol_drawings", {{"symbol", "BTCUSDT"}, {"drawingsJson", megabyte}}), nullptr);
  EXPECT_EQ(answer("get_symbol_drawings", {{"symbol", "BTCUSDT"}}), megabyte);
  const std::string at_bound(storage::kMaxDrawingsBytes, 'y');
  EXPECT_EQ(answer("save_symbol_drawings", {{"symbol", "ETHUSDT"}, {"drawingsJson", at_bound}}), nullptr);

  // One byte over the bound is refused with a message for the user, and the earlier BTCUSDT
  // drawings stay as they were.
  auto refused = call("save_symbol_drawings", {{"symbol", "BTCUSDT"}, {"drawingsJson", at_bound + "z"}});
  EXPECT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(),
            "Рисунки BTCUSDT не сохранены: 4.0 МиБ, а на один символ можно не больше 4 МиБ. Удалите лишние рисунки "
            "с графика.");
  EXPECT_EQ(answer("get_symbol_drawings", {{"symbol", "BTCUSDT"}}), megabyte);
}

TEST_F(JournalCommandsTest, DatabaseErrorsArePassedOnUnchanged) {
  with_db([&](platform::Db& db) {
    storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-10", 1000));
    // Breaks the schema so that each command hits a database error: column 14 of the trade becomes
    // NULL, and two tables are dropped.
    db.exec("UPDATE trades SET funding_events=NULL; DROP TABLE daily_stats; DROP TABLE symbol_drawings");
  });
  struct Case {
    const char* name;
    json args;
    const char* error;
  } cases[] = {
      {"get_trades", json::object(), "Invalid column type Null at index: 14, name: funding_events"},
      {"get_trade_by_id", {{"id", "bn_a"}}, "Invalid column type Null at index: 14, name: funding_events"},
      {"get_daily_stats", json::object(), "no such table: daily_stats"},
      {"delete_trade", {{"id", "bn_a"}}, "no such table: daily_stats"},
      {"save_symbol_drawings", {{"symbol", "A"}, {"drawingsJson", "[]"}}, "no such table: symbol_drawings"},
      {"get_symbol_drawings", {{"symbol", "A"}}, "no such table: symbol_drawings"},
  };
  // Each error text from SQLite or the column reader reaches the page exactly as raised.
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_FALSE(reply->ok()) << c.name;
    EXPECT_EQ(reply->error(), c.error) << c.name;
  }
  // The failed delete changed nothing, and the lock is still usable.
  EXPECT_EQ(call("get_trade_by_id", {{"id", "bn_a"}})->error(),
            "Invalid column type Null at index: 14, name: funding_events");
  // get_stats touches none of what was broken and still counts the one trade.
  EXPECT_EQ(answer("get_stats")["total"], 1);
}

// With the lock poisoned, every command answers kPoisonedLock; the direct read below confirms that
// the save stored nothing.
TEST_F(JournalCommandsTest, PoisonedLockTouchesNothing) {
  app.state()->db.poison();
  struct Case {
    const char* name;
    json args;
  } cases[] = {
      {"get_trades", json::object()},
      {"get_trade_by_id", {{"id", "a"}}},
      {"delete_trade", {{"id", "a"}}},
      {"get_daily_stats", json::object()},
      {"get_stats", json::object()},
      {"save_symbol_drawings", {{"symbol", "A"}, {"drawingsJson", "[]"}}},
      {"get_symbol_drawings", {{"symbol", "A"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args)->error(), kPoisonedLock) << c.name;
  with_db([&](platform::Db& db) { EXPECT_EQ(storage::load_symbol_drawings(db, "A"), std::nullopt); });
}

}  // namespace
}  // namespace pellomar::test
