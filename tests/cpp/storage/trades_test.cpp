// The trade journal store against a real database file.
#include "storage/trades.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <limits>

#include "cpp/storage/journal_fixture.hpp"
#include "storage/stats.hpp"

namespace pellomar::test {
namespace {

using storage::RawTrade;

class TradesTest : public JournalTest {
 protected:
  // Runs `fn` through platform::db_result and returns the error text, or "(no error)" on success,
  // so success and each kind of failure all compare as plain strings.
  std::string fail_text(const std::function<void()>& fn) {
    auto done = platform::db_result(fn);
    return done ? "(no error)" : done.error();
  }
  // The failure text of a full load_trades. Tests use it where one bad stored value must fail the
  // whole read.
  std::string load_error() {
    return fail_text([&] { storage::load_trades(db); });
  }
};

// On a fresh journal every reader gives an empty answer ("[]" for the JSON reply). Deleting an
// unknown id neither throws nor creates statistics rows.
TEST_F(TradesTest, EmptyJournal) {
  EXPECT_TRUE(storage::load_trades(db).empty());
  EXPECT_EQ(storage::load_trades_json(db), "[]");
  EXPECT_EQ(storage::load_trade(db, "bn_x"), std::nullopt);
  storage::delete_trade(db, "bn_x");
  EXPECT_EQ(count("SELECT COUNT(*) FROM daily_stats"), 0);
}

TEST_F(TradesTest, ReadsBackWhatWasSavedNewestEntryFirstFillsOldestFirst) {
  RawTrade older = make_trade("bn_a", "binance", "2025-03-09", 1000, 5.5, 2);
  RawTrade newer = make_trade("bb_b", "bybit", "2025-03-10", 9000, -2.25, 4);
  newer.notes = std::string(storage::kOpenTradeNote);
  newer.funding_events.push_back({9500, 0.75});
  RawTrade saved_newer = newer;
  std::reverse(saved_newer.fills.begin(), saved_newer.fills.end());  // stored out of time order
  storage::save_trade_db(db, older);
  storage::save_trade_db(db, saved_newer);

  // `newer` has the later entry time (9000 against 1000), so it comes first. Its fills were stored
  // reversed but read back in the original time order, so reads sort fills by time.
  EXPECT_EQ(storage::load_trades(db), (std::vector<RawTrade>{newer, older}));
  // The reply of get_trades, written straight from the rows, is the same.
  EXPECT_EQ(storage::load_trades_json(db), storage::to_json_text(std::vector<RawTrade>{newer, older}));
  EXPECT_EQ(storage::load_trade(db, "bn_a"), older);
  // Id lookup is exact and case-sensitive: "BN_A" does not find "bn_a".
  EXPECT_EQ(storage::load_trade(db, "BN_A"), std::nullopt);
}

// A second save under the same id replaces the row and all its fills. Four fills then two leaves
// exactly two fill rows, and the changed order_id reads back.
TEST_F(TradesTest, SavingAgainKeepsExactlyTheNewFills) {
  storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-09", 1000, 1, 4));
  RawTrade again = make_trade("bn_a", "binance", "2025-03-09", 1000, 2, 2);
  again.fills[0].order_id = "replaced";
  storage::save_trade_db(db, again);
  EXPECT_EQ(storage::load_trades(db), std::vector<RawTrade>{again});
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
}

TEST_F(TradesTest, NotesAndFundingColumns) {
  RawTrade closed = make_trade("bn_closed", "binance", "2025-03-09", 1000);
  closed.funding_events.clear();
  RawTrade open = make_trade("bn_open", "binance", "2025-03-09", 2000);
  open.notes = "Открыта";
  storage::save_trade_db(db, closed);
  storage::save_trade_db(db, open);

  // Absent notes are stored as SQL NULL and an empty funding list as the text "[]".
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id='bn_closed' AND notes IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id='bn_closed' AND funding_events='[]'"), 1);
  // make_trade's default funding event is written as an array of objects with "time" and "amount"
  // keys, in that order.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id='bn_open' AND notes='Открыта' AND "
                  "funding_events='[{\"time\":2010,\"amount\":-0.125}]'"),
            1);
  EXPECT_EQ(storage::load_trade(db, "bn_closed")->notes, std::nullopt);
  EXPECT_EQ(storage::load_trade(db, "bn_open")->notes, "Открыта");
  EXPECT_TRUE(storage::load_trade(db, "bn_closed")->funding_events.empty());
}

// Any funding_events text that is not a list of complete event objects reads as no events: bad
// JSON, an object without "amount", a bare object, or empty text. `funding` keeps its -0.125, so
// the sum does not come from that list.
TEST_F(TradesTest, UnreadableFundingListReadsAsNoEventsButKeepsTheSum) {
  storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-09", 1000));
  for (const char* text : {"not json", "[{\"time\":1}]", "{}", ""}) {
    // There is no WHERE clause; the journal holds one trade, so this rewrites only that row.
    db.prepare("UPDATE trades SET funding_events=?1").bind(1, text).run();
    auto t = storage::load_trade(db, "bn_a");
    ASSERT_TRUE(t) << text;
    EXPECT_TRUE(t->funding_events.empty()) << text;
    EXPECT_EQ(t->funding, -0.125) << text;
  }
}

// A stored is_entry reads true only for exactly 1. Any other value in the signed 32-bit range
// reads false, and a value outside that range fails the read.
TEST_F(TradesTest, IsEntryIsTrueOnlyForOne) {
  storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-09", 1000, 1, 1));
  struct Case {
    std::int64_t stored;
    bool is_entry;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {2147483647, false}, {-2147483648LL, false}};
  for (const auto& c : cases) {
    db.prepare("UPDATE fills SET is_entry=?1").bind(1, c.stored).run();
    EXPECT_EQ(storage::load_trades(db).at(0).fills.at(0).is_entry, c.is_entry) << c.stored;
  }
  // These values lie just past each 32-bit bound. 4294967297 is 2^32+1, which would read as 1, and
  // so as true, if it were cut to 32 bits; it must fail instead.
  for (std::int64_t outside : {2147483648LL, -2147483649LL, 4294967297LL}) {
    db.prepare("UPDATE fills SET is_entry=?1").bind(1, outside).run();
    EXPECT_EQ(load_error(), "Integer " + std::to_string(outside) + " out of range at index 6") << outside;
  }
}

// A value SQLite holds in a column the store did not write fails the whole read
// with a text naming the column; a real column takes a stored integer.
TEST_F(TradesTest, StrictColumnReads) {
  // Each case breaks one column of the stored trade or its fills. The expected text names the
  // column's position in the read and its name.
  struct Case {
    const char* update;
    const char* error;  // empty: still reads
  } cases[] = {
      {"UPDATE trades SET exchange=NULL", "Invalid column type Null at index: 1, name: exchange"},
      {"UPDATE trades SET date=20250309", ""},  // TEXT affinity stores it as text
      {"UPDATE trades SET date=x'41'", "Invalid column type Blob at index: 2, name: date"},
      {"UPDATE trades SET entry_time='1000'", ""},  // INTEGER affinity turns it back into an integer
      {"UPDATE trades SET entry_time='soon'", "Invalid column type Text at index: 3, name: entry_time"},
      {"UPDATE trades SET exit_time=1.5", "Invalid column type Real at index: 4, name: exit_time"},
      {"UPDATE trades SET exit_time=NULL", "Invalid column type Null at index: 4, name: exit_time"},
      {"UPDATE trades SET pair=x'00'", "Invalid column type Blob at index: 5, name: pair"},
      {"UPDATE trades SET side=CAST(x'ff' AS TEXT)", "Invalid UTF-8 text at index: 6, name: side"},
      {"UPDATE trades SET entry_price='cheap'", "Invalid column type Text at index: 7, name: entry_price"},
      {"UPDATE trades SET notes=x'00'", "Invalid column type Blob at index: 13, name: notes"},
      {"UPDATE trades SET funding_events=NULL", "Invalid column type Null at index: 14, name: funding_events"},
      {"UPDATE fills SET time=NULL", "Invalid column type Null at index: 0, name: time"},
      {"UPDATE fills SET side=NULL", "Invalid column type Null at index: 1, name: side"},
      {"UPDATE fills SET is_entry=1.0", ""},  // INTEGER affinity again
      {"UPDATE fills SET is_entry=NULL", "Invalid column type Null at index: 6, name: is_entry"},
      {"UPDATE fills SET is_entry='yes'", "Invalid column type Text at index: 6, name: is_entry"},
      {"UPDATE fills SET order_id=NULL", "Invalid column type Null at index: 7, name: order_id"},
  };
  // Each case starts from a single freshly saved trade, so only the one updated column differs.
  // All three readers must give the same verdict.
  for (const auto& c : cases) {
    db.exec("DELETE FROM trades");
    storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-09", 1000));
    db.exec(c.update);
    // An empty expected error means the read must succeed.
    EXPECT_EQ(load_error(), *c.error ? c.error : "(no error)") << c.update;
    EXPECT_EQ(fail_text([&] { storage::load_trades_json(db); }), *c.error ? c.error : "(no error)") << c.update;
    EXPECT_EQ(fail_text([&] { storage::load_trade(db, "bn_a"); }), *c.error ? c.error : "(no error)") << c.update;
  }
}

// SQLite stores a NaN as NULL. Such a trade must still read back, with the
// value written as null, and leave the statistics readable.
TEST_F(TradesTest, NonFiniteValuesRoundTrip) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pnl is NaN, which the journal stores as NULL (checked below).
  RawTrade t = make_trade("bn_nan", "binance", "2025-03-09", 1000, nan);
  t.volume = inf;
  t.fills[0].price = nan;
  t.fills[1].commission = -inf;
  t.funding_events = {{1010, -inf}, {1020, 0.25}};  // the first is written as null
  storage::save_trade_db(db, t);
  // A second, plain trade with pnl 4. Its entry time 500 is earlier, so it reads back second.
  storage::save_trade_db(db, make_trade("bn_ok", "binance", "2025-03-09", 500, 4));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE pnl IS NULL"), 1);

  auto trades = storage::load_trades(db);
  // trades[0] is bn_nan, whose entry time 1000 is later than bn_ok's 500.
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_TRUE(std::isnan(trades[0].pnl));
  EXPECT_EQ(trades[0].volume, inf);
  EXPECT_TRUE(std::isnan(trades[0].fills[0].price));
  EXPECT_EQ(trades[0].fills[1].commission, -inf);
  // The events read back as written, not as an empty list.
  ASSERT_EQ(trades[0].funding_events.size(), 2u);
  EXPECT_TRUE(std::isnan(trades[0].funding_events[0].amount));
  EXPECT_EQ(trades[0].funding_events[1], (storage::FundingEvent{1020, 0.25}));
  EXPECT_EQ(storage::to_json_text(trades[0].funding_events), storage::to_json_text(t.funding_events));
  EXPECT_EQ(storage::load_trades_json(db), storage::to_json_text(trades));
  const auto json = storage::to_json_value(trades[0]);
  // The NaN pnl stays a float in the JSON value and is dumped as null, the way nlohmann::json
  // writes non-finite numbers.
  EXPECT_TRUE(json["pnl"].is_number_float());
  EXPECT_EQ(json.dump().find("\"pnl\":null") != std::string::npos, true);
  // Infinite volume is written as null in the text reply too.
  EXPECT_NE(storage::to_json_text(trades[0]).find("\"volume\":null,\"pnl\":null,"), std::string::npos);

  // The NaN trade counts as a trade but adds nothing to the total and is neither a win nor a loss,
  // so the day shows 2 trades, 1 win and 0 losses.
  storage::recalc(db);
  auto days = storage::load_daily_stats(db);
  ASSERT_EQ(days.size(), 1u);
  // The readable trade's pnl 4, less its fees 0.5, plus its funding -0.125.
  EXPECT_EQ(days[0].total_pnl, 3.375);
  EXPECT_EQ(days[0].total_trades, 2);
  EXPECT_EQ(days[0].win_count, 1);
  EXPECT_EQ(days[0].loss_count, 0);
  EXPECT_EQ(days[0].cumulative_pnl, 3.375);
}

// The reply of get_trades is written from the rows without building records;
// it must be exactly the text of the records load_trades builds, on values
// that are awkward to write.
TEST_F(TradesTest, ReplyTextIsTheTextOfTheReadRecords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Entry order runs against id order, and one id is a prefix of another, so
  // fills must find their trades by id, not by position.
  RawTrade a = make_trade("bn_a", "binance", "2025-03-09", 5000, 1e308, 3);
  // The notes hold a quote, a backslash and control characters, covering each kind of JSON escape.
  a.notes = "say \"hi\"\\ \b\f\n\r\t\x01\x1f end";
  a.pair = "Открыта 🚀 日本";
  // 5e-324 is the smallest positive double, -0.0 keeps its sign, and 0.1 + 0.2 below is not
  // exactly 0.3. Each must be written with full precision in both paths.
  a.entry_price = 5e-324;
  a.exit_price = -0.0;
  a.volume = 123456789012345680000.0;
  a.commission = -inf;
  a.funding_events = {{1, nan}, {-2, 0.1 + 0.2}};
  std::reverse(a.fills.begin(), a.fills.end());  // stored out of time order
  // The side text mixes the DEL character with a quote, so it is written partly escaped.
  a.fills[0].side = "\x7f\"";
  a.fills[1].price = nan;
  a.fills[2].order_id = "ид\\";
  // b's id starts with "bn_a", so a prefix match on ids would hand it a's fills.
  RawTrade b = make_trade("bn_a_2", "binance", "2025-03-09", 4000, -1.5, 0);  // no fills
  RawTrade c = make_trade("bn_\xc3\xa9", "binance", "2025-03-10", 3000, 2, 4);  // sorts after "bn_z" bytewise
  RawTrade d = make_trade("bn_z", "bybit", "2025-03-10", 6000, 3, 1);
  d.funding_events.clear();
  for (const RawTrade* t : {&a, &b, &c, &d}) storage::save_trade_db(db, *t);

  // Lists not in the writer's form are rewritten in it, or read as empty.
  db.exec("UPDATE trades SET funding_events='[[7,1.50],{\"x\":[1,{}],\"amount\":2,\"time\":8}]' WHERE id='bn_z'");
  // bn_a_2's list lacks its closing bracket, so it reads as empty.
  db.exec("UPDATE trades SET funding_events='[{\"time\":1,\"amount\":1}' WHERE id='bn_a_2'");
  db.exec("UPDATE trades SET entry_price=100 WHERE id='bn_z'");  // an integer in a real column
  // Fills that belong to no trade are not read.
  db.exec("PRAGMA foreign_keys = OFF");
  // The orphan ids sit next to real ones: before "bn_a", after it as a longer prefix match, and
  // after all ids. Each has a NULL side, which fails a strict read, so the load only succeeds if
  // none of them is read.
  db.exec("INSERT INTO fills (trade_id,time,side) VALUES ('bn_0',1,NULL),('bn_a_1',1,NULL),('zz',1,NULL)");
  // A NULL trade_id and a blob trade_id must also match no trade.
  db.exec("INSERT INTO fills (trade_id,time,side) VALUES (NULL,1,NULL),(x'626e5f61',1,NULL)");

  const auto trades = storage::load_trades(db);
  ASSERT_EQ(trades.size(), 4u);
  // Entry times 6000, 5000, 4000 and 3000 put bn_z first and bn_a_2 third.
  EXPECT_EQ(trades[0].funding_events, (std::vector<storage::FundingEvent>{{7, 1.5}, {8, 2}}));
  EXPECT_TRUE(trades[2].funding_events.empty());
  const std::string reply = storage::load_trades_json(db);
  EXPECT_EQ(reply, storage::to_json_text(trades));
  EXPECT_NE(reply.find("\"fills\":[{\"time\":5000,\"side\":\"BUY\""), std::string::npos);
  // bn_a_2 has no fills and a broken funding list. It is written with "fills":[] and
  // "fundingEvents":[], while its funding sum stays -0.125.
  EXPECT_NE(reply.find("\"pnl\":-1.5,\"funding\":-0.125,\"fundingEvents\":[],\"commission\":0.5,\"notes\":null,"
                       "\"fills\":[]}"),
            std::string::npos);
}

// clear_old removes trades of exactly the named exchange dated on or after the local date of the
// given instant. "Bybit" differs in case and stays, as do bybit trades dated earlier.
TEST_F(TradesTest, ClearOldDeletesOneExchangeFromTheStartDateOn) {
  for (auto [id, exchange, date] : {std::tuple{"bb_before", "bybit", "2025-03-09"},
                                    {"bb_on", "bybit", "2025-03-10"},
                                    {"bb_after", "bybit", "2025-04-01"},
                                    {"bn_on", "binance", "2025-03-10"},
                                    {"bn_after", "binance", "2025-03-11"},
                                    {"BB_other_case", "Bybit", "2025-03-11"}})
    storage::save_trade_db(db, make_trade(id, exchange, date, 1000));
  // Noon UTC: 2025-03-10 locally wherever the offset is under twelve hours.
  storage::clear_old(db, "bybit", 1741608000000);

  // All entry times are equal, so the ids are sorted before comparing rather than relying on read
  // order.
  std::vector<std::string> left;
  for (const auto& t : storage::load_trades(db)) left.push_back(t.id);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"BB_other_case", "bb_before", "bn_after", "bn_on"}));
  // Four trades are left with make_trade's default two fills each, giving 8 fill rows. The next
  // check shows no fill outlived its trade.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills WHERE trade_id NOT IN (SELECT id FROM trades)"), 0);
}

// A failure part-way leaves the journal as it was before the operation, also
// when the operation runs inside a synchronisation's own transaction.
TEST_F(TradesTest, FailedSaveLeavesTheEarlierState) {
  RawTrade before = make_trade("bn_a", "binance", "2025-03-09", 1000, 1, 3);
  storage::save_trade_db(db, before);
  // The temporary trigger aborts any insert of a fill whose order_id is 'boom'. That makes a save
  // fail part-way, after some of its fills were written.
  db.exec(
      "CREATE TEMP TRIGGER fail_fill BEFORE INSERT ON fills WHEN NEW.order_id='boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

  RawTrade replacement = make_trade("bn_a", "binance", "2025-03-10", 1000, 7, 4);
  // The replacement fails on its third fill; `fresh` fails on its second.
  replacement.fills[2].order_id = "boom";
  RawTrade fresh = make_trade("bn_new", "binance", "2025-03-10", 5000, 7, 2);
  fresh.fills[1].order_id = "boom";

  {
    // The outer savepoint stands for a synchronisation's own transaction. Each failed save must
    // undo only its own part, so bn_kept, saved inside it, survives the commit.
    platform::Savepoint sync(db, "sync");
    storage::save_trade_db(db, make_trade("bn_kept", "binance", "2025-03-10", 3000));
    EXPECT_EQ(fail_text([&] { storage::save_trade_db(db, replacement); }), "injected failure");
    EXPECT_EQ(fail_text([&] { storage::save_trade_db(db, fresh); }), "injected failure");
    sync.commit();
  }
  EXPECT_EQ(storage::load_trade(db, "bn_a"), before);
  EXPECT_EQ(storage::load_trade(db, "bn_new"), std::nullopt);
  EXPECT_TRUE(storage::load_trade(db, "bn_kept"));
  // bn_a's three original fills plus bn_kept's two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills"), 5);
}

TEST_F(TradesTest, DeleteTradeRebuildsStatisticsOrChangesNothing) {
  storage::save_trade_db(db, make_trade("bn_a", "binance", "2025-03-09", 1000, 3));
  storage::save_trade_db(db, make_trade("bn_b", "binance", "2025-03-10", 2000, -1));
  storage::recalc(db);

  // The trigger makes the statistics rebuild fail. delete_trade must then keep the trade, its two
  // fills and both days of statistics, so it runs delete and rebuild as one unit.
  db.exec(
      "CREATE TEMP TRIGGER fail_stats BEFORE INSERT ON daily_stats "
      "BEGIN SELECT RAISE(ABORT, 'stats failure'); END");
  EXPECT_EQ(fail_text([&] { storage::delete_trade(db, "bn_a"); }), "stats failure");
  EXPECT_TRUE(storage::load_trade(db, "bn_a"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills WHERE trade_id='bn_a'"), 2);
  EXPECT_EQ(storage::load_daily_stats(db).size(), 2u);

  db.exec("DROP TRIGGER fail_stats");
  // With the trigger gone the delete succeeds, and the rebuild leaves only bn_b's day.
  storage::delete_trade(db, "bn_a");
  EXPECT_EQ(storage::load_trade(db, "bn_a"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills WHERE trade_id='bn_a'"), 0);
  auto days = storage::load_daily_stats(db);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].date, "2025-03-10");
}

TEST_F(TradesTest, FailedClearOldKeepsTheFills) {
  storage::save_trade_db(db, make_trade("bb_a", "bybit", "2025-03-10", 1000));
  // The trigger fails the delete of trades. Start 0 puts every date in range, and the trade's two
  // fills must still be there after the failure.
  db.exec(
      "CREATE TEMP TRIGGER fail_delete BEFORE DELETE ON trades "
      "BEGIN SELECT RAISE(ABORT, 'delete failure'); END");
  EXPECT_EQ(fail_text([&] { storage::clear_old(db, "bybit", 0); }), "delete failure");
  EXPECT_EQ(count("SELECT COUNT(*) FROM fills"), 2);
}

}  // namespace
}  // namespace pellomar::test
