// The screener's signal and parameter commands through the real command table
// on a real diary.db, and the parameter row as the scanner reads it.
#include <gmock/gmock.h>

#include <cmath>

#include "cpp/market/market_fixture.hpp"
#include "market/bot_params.hpp"
#include "market/signal_engine.hpp"

namespace pellomar::market {
namespace {

using ::testing::HasSubstr;

// Commands run through the fixture's call() against its database and shared state. The helpers
// below write rows and read flags directly, so each test can set up a case and check its effect.
class SignalCommandsTest : public test::MarketFixture {
 protected:
  // Leaves status unset, so the row takes the column's default, which the signal record reads back
  // as "new".
  void insert_signal(const std::string& id, std::int64_t time, const std::string& drawings = "[]") {
    auto db = connect();
    db.prepare("INSERT INTO bot_signals (id, pair, time, signal_type, text, drawings_json) VALUES (?1, 'BTCUSDT', ?2, "
               "'momentum', 'text', ?3)")
        .bind(1, id)
        .bind(2, time)
        .bind(3, drawings)
        .run();
  }
  // Opens a fresh connection for each statement.
  void exec(const std::string& sql) { connect().exec(sql); }
  // Reads the scanner restart flag under its lock. Tests lower it by hand before each step whose
  // effect they check.
  bool restart_raised() { return *state->scanner_restart.lock(); }
  // Reads the parameter row the way the scanner does, including its fallback when the row cannot
  // be read.
  BotParams params() {
    auto db = connect();
    return storage::get_scanner_params(db);
  }
};

TEST_F(SignalCommandsTest, SignalsComeNewestFirstAtMostFifty) {
  // An empty table gives an empty array, not null or an error.
  auto empty = call("get_bot_signals");
  ASSERT_TRUE(empty->ok());
  EXPECT_EQ(empty->value(), nlohmann::json::array());

  // Inserted out of time order, so the order must come from the query.
  for (int i = 0; i < 60; ++i) {
    // 37 shares no factor with 60, so k takes every value from 0 to 59 once, in shuffled order: 0,
    // 37, 14, 51, and so on.
    const int k = (i * 37) % 60;
    // Signal k is stamped k seconds after the base, so s59 is the newest.
    insert_signal("s" + std::to_string(k), 1'700'000'000'000 + k * 1000);
  }
  auto reply = call("get_bot_signals");
  ASSERT_TRUE(reply->ok()) << reply->error();
  const auto list = reply->value();
  ASSERT_EQ(list.size(), 50u);
  // The list is newest first and capped at 50. Positions 0 to 49 hold s59 down to s10, and s0 to
  // s9 are cut off.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(list[i]["id"], "s" + std::to_string(59 - i));
}

TEST_F(SignalCommandsTest, SignalRecordKeepsDrawingsAsText) {
  // The drawings text is stored, and returned under "drawingsJson", as a string, not as parsed
  // JSON.
  const std::string drawings = level_drawings(1'700'000'000'000, {{101, "#3b82f6"}, {100, "#ef4444"}});
  insert_signal("bot_BTCUSDT_1700000000000", 1'700'000'000'000, drawings);
  const nlohmann::json expected = {{"id", "bot_BTCUSDT_1700000000000"},
                                   {"pair", "BTCUSDT"},
                                   {"time", 1'700'000'000'000},
                                   {"signalType", "momentum"},
                                   {"text", "text"},
                                   {"drawingsJson", drawings},
                                   {"status", "new"}};
  // Keys come back in camelCase, and status is "new" although insert_signal never set it.
  EXPECT_EQ(call("get_bot_signals")->value(), nlohmann::json::array({expected}));
  EXPECT_EQ(call("get_bot_signal_by_id", R"({"id":"bot_BTCUSDT_1700000000000"})")->value(), expected);
  auto missing = call("get_bot_signal_by_id", R"({"id":"bot_BTCUSDT_1"})");
  EXPECT_TRUE(missing->ok());
  // An unknown id is a success with a null value, not an error.
  EXPECT_TRUE(missing->value().is_null());
}

TEST_F(SignalCommandsTest, BadColumnsRejectWithoutAPartialList) {
  struct Case {
    const char* name;
    const char* sql;
    const char* error;
  };
  // The error texts give the cell's SQLite type, then the column's index and name. Columns are
  // read in the order id, pair, time, signal_type, text, drawings_json, status.
  const Case cases[] = {
      {"NULL text", "UPDATE bot_signals SET text = NULL WHERE id = 'b'",
       "Invalid column type Null at index: 4, name: text"},
      {"NULL status", "UPDATE bot_signals SET status = NULL WHERE id = 'b'",
       "Invalid column type Null at index: 6, name: status"},
      {"time as text", "UPDATE bot_signals SET time = 'soon' WHERE id = 'b'",
       "Invalid column type Text at index: 2, name: time"},
      {"pair as a blob", "UPDATE bot_signals SET pair = x'00' WHERE id = 'b'",
       "Invalid column type Blob at index: 1, name: pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 'a' stays readable in every case. A failing list therefore shows that one bad row fails
    // the whole reply instead of being skipped.
    exec("DELETE FROM bot_signals");
    insert_signal("a", 2'000);
    insert_signal("b", 1'000);
    exec(c.sql);
    auto list = call("get_bot_signals");
    EXPECT_FALSE(list->ok());
    EXPECT_EQ(list->error(), c.error);
    auto one = call("get_bot_signal_by_id", R"({"id":"b"})");
    EXPECT_FALSE(one->ok());
    EXPECT_EQ(one->error(), c.error);
  }
}

TEST_F(SignalCommandsTest, DatabaseFailuresReject) {
  exec("DROP TABLE bot_signals");
  // The SQLite error text is passed through unchanged.
  EXPECT_EQ(call("get_bot_signals")->error(), "no such table: bot_signals");
  EXPECT_EQ(call("get_bot_signal_by_id", R"({"id":"x"})")->error(), "no such table: bot_signals");

  // With the database poisoned, every command here that touches it reports kPoisonedLock. That
  // includes the two that would otherwise write.
  state->db.poison();
  for (auto [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"get_bot_signals", "{}"},
           {"get_bot_signal_by_id", R"({"id":"x"})"},
           {"update_screener_params",
            R"({"volume":1,"rangeMinPct":1,"accelPct":1,"deltaPct":1,"accelLookback":1})"},
           {"calibrate_bot_params", R"({"signalId":"x","deltaTime":1,"deltaPrice":1})"}}) {
    EXPECT_EQ(call(name, args)->error(), kPoisonedLock) << name;
  }
  // The failed update_screener_params must leave the restart flag down.
  EXPECT_FALSE(restart_raised());
}

TEST_F(SignalCommandsTest, SettingsAreStoredUncheckedAndRaiseTheRestart) {
  // top_coins is read straight from shared state and is empty until something fills it.
  EXPECT_EQ(call("get_top_coins")->value(), nlohmann::json::array());
  *state->top_coins.lock() = {"BTCUSDT", "ETHUSDT"};
  EXPECT_EQ(call("get_top_coins")->value(), nlohmann::json::array({"BTCUSDT", "ETHUSDT"}));

  // Any text is accepted as a timeframe. The reply is null, and the scanner is asked to restart.
  auto tf = call("set_screener_tf", R"({"tf":"banana"})");
  EXPECT_TRUE(tf->value().is_null());
  EXPECT_EQ(*state->screener_tf.lock(), "banana");
  EXPECT_TRUE(restart_raised());

  *state->scanner_restart.lock() = false;
  // The name is stored as given, "Bybit" without case folding, and a change of exchange raises the
  // restart.
  call("set_active_exchange", R"({"exchange":"Bybit"})");
  EXPECT_EQ(*state->active_exchange.lock(), "Bybit") << "no case folding";
  EXPECT_TRUE(restart_raised());
  *state->scanner_restart.lock() = false;
  *state->top_coins.lock() = {"BTCUSDT"};
  // Choosing the exchange already active raises no restart and leaves top_coins as it was.
  call("set_active_exchange", R"({"exchange":"Bybit"})");
  EXPECT_FALSE(restart_raised()) << "the exchange already followed goes on";
  EXPECT_EQ(call("get_top_coins")->value(), nlohmann::json::array({"BTCUSDT"}));

  *state->scanner_restart.lock() = false;
  // A number where a string is expected fails decoding before any state is touched.
  EXPECT_FALSE(call("set_screener_tf", R"({"tf":5})")->ok());
  EXPECT_FALSE(restart_raised()) << "undecodable arguments do nothing";
}

// The choice is kept for the next start; a journal that cannot keep it
// still leaves this run on the new exchange, and says so.
TEST_F(SignalCommandsTest, TheChosenExchangeIsKeptInTheJournal) {
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"bybit"})")->ok());
  // The choice lands in app_meta under the key screener_exchange.
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key='screener_exchange' AND value='bybit'"), 1);
  ASSERT_TRUE(call("set_active_exchange", R"({"exchange":"binance"})")->ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_meta WHERE key='screener_exchange' AND value='binance'"), 1);

  // With app_meta gone, the command fails with the SQLite text. Yet the exchange in memory has
  // already changed and the restart is raised, so the failed write does not undo them.
  exec("DROP TABLE app_meta");
  *state->scanner_restart.lock() = false;
  EXPECT_EQ(call("set_active_exchange", R"({"exchange":"bybit"})")->error(), "no such table: app_meta");
  EXPECT_EQ(*state->active_exchange.lock(), "bybit");
  EXPECT_TRUE(restart_raised());
}

TEST_F(SignalCommandsTest, ScreenerParamsAreWrittenAsGiven) {
  // No range checks apply: a volume of 0 and a negative rangeMinPct are written as given.
  auto reply = call("update_screener_params",
                    R"({"volume":0,"rangeMinPct":-1,"accelPct":0.45,"deltaPct":0.7,"accelLookback":12})");
  ASSERT_TRUE(reply->ok()) << reply->error();
  EXPECT_TRUE(reply->value().is_null());
  EXPECT_TRUE(restart_raised());
  // Each argument lands in its own column: volume in min_volume_usd, rangeMinPct in range_min_pct,
  // and likewise for the rest.
  auto p = params();
  EXPECT_EQ(p.min_volume_usd, 0);
  EXPECT_EQ(p.range_min_pct, -1);
  EXPECT_EQ(p.accel_pct, 0.45);
  EXPECT_EQ(p.delta_pct, 0.7);
  EXPECT_EQ(p.accel_lookback, 12);
  // volume_mult is not among the arguments, so it keeps its default of 5.
  EXPECT_EQ(p.volume_mult, 5.0) << "other columns stay";

  *state->scanner_restart.lock() = false;
  // accelLookback must be an integer. 1.5 fails decoding, the error names the field, and nothing
  // is written or raised.
  EXPECT_THAT(call("update_screener_params",
                   R"({"volume":1,"rangeMinPct":1,"accelPct":1,"deltaPct":1,"accelLookback":1.5})")
                  ->error(),
              HasSubstr("accelLookback"));
  EXPECT_FALSE(restart_raised());

  exec("DELETE FROM bot_params");
  // An UPDATE that matches no row still succeeds, so the reply is ok and the restart is raised.
  auto no_row = call("update_screener_params",
                     R"({"volume":1,"rangeMinPct":1,"accelPct":1,"deltaPct":1,"accelLookback":1})");
  EXPECT_TRUE(no_row->ok());
  EXPECT_TRUE(restart_raised()) << "no row matched, but the statement succeeded";

  *state->scanner_restart.lock() = false;
  exec("DROP TABLE bot_params");
  // A failed write raises nothing, because the flag follows only a successful statement.
  auto failed = call("update_screener_params",
                     R"({"volume":1,"rangeMinPct":1,"accelPct":1,"deltaPct":1,"accelLookback":1})");
  EXPECT_EQ(failed->error(), "no such table: bot_params");
  EXPECT_FALSE(restart_raised());
}

TEST(Calibration, Steps) {
  struct Case {
    std::int64_t lookback;
    double sensitivity;
    std::int64_t delta_time;
    double delta_price;
    std::int64_t new_lookback;
    double new_sensitivity;
  };
  // A negative time error adds 1 to lookback. A positive one subtracts 1 but never ends below 5: 3
  // moves up to 5, the int64 minimum lands on 5, and the int64 maximum does not overflow. A price
  // error of magnitude above 0.001 adds 100 times itself to the sensitivity, as in 1.0 + 0.0011 *
  // 100 = 1.11. The floor is 0.1, so 0.3 - 0.5 gives 0.1. A price error of 0.001 or less either
  // way changes nothing.
  const Case cases[] = {
      {12, 1.0, -30000, 0.0005, 13, 1.0},
      {12, 1.0, -1, 0, 13, 1.0},
      {12, 1.0, 0, 0, 12, 1.0},
      {12, 1.0, 1, 0, 11, 1.0},
      {5, 1.0, 1, 0, 5, 1.0},
      {3, 1.0, 1, 0, 5, 1.0},
      {10, 1.0, 0, 0.002, 10, 1.2},
      {10, 0.3, 0, -0.005, 10, 0.1},
      {10, 1.0, 0, 0.001, 10, 1.0},
      {10, 1.0, 0, -0.001, 10, 1.0},
      {10, 1.0, 0, 0.0011, 10, 1.11},
      {10, 1.0, 0, -0.5, 10, 0.1},
      {10, 1.0, 0, 0.02, 10, 3.0},
      {std::numeric_limits<std::int64_t>::max(), 1.0, -1, 0, std::numeric_limits<std::int64_t>::max(), 1.0},
      {std::numeric_limits<std::int64_t>::min(), 1.0, 1, 0, 5, 1.0},
  };
  for (const auto& c : cases) {
    auto next = calibrate({c.lookback, c.sensitivity}, c.delta_time, c.delta_price);
    SCOPED_TRACE(testing::Message() << c.lookback << " " << c.sensitivity << " " << c.delta_time << " "
                                    << c.delta_price);
    EXPECT_EQ(next.lookback, c.new_lookback);
    EXPECT_DOUBLE_EQ(next.trend_sensitivity, c.new_sensitivity);
  }
}

TEST_F(SignalCommandsTest, CalibrationQuotesALargeSignalIdShort) {
  // A signal id one million characters long.
  const std::string big(1'000'000, 'b');
  testing::internal::CaptureStdout();
  auto reply = call("calibrate_bot_params", R"({"signalId":")" + big + R"(","deltaTime":0,"deltaPrice":0})");
  const auto out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply->ok()) << reply->error().substr(0, 200);
  // Only the first log line is compared. The id is cut to its first 64 characters plus an
  // ellipsis, and the price error is printed with four decimals.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "[CALIBRATION] Сигнал: " + std::string(64, 'b') + "…, Ошибка времени: 0, Ошибка цены: 0.0000\n");
}

TEST_F(SignalCommandsTest, CalibrationWritesTheRowAndLogsBothLines) {
  // Sets a known starting point of lookback 12 and sensitivity 1.0.
  exec("UPDATE bot_params SET lookback = 12, trend_sensitivity = 1.0");
  testing::internal::CaptureStdout();
  auto reply = call("calibrate_bot_params", R"({"signalId":"bot_X_1","deltaTime":-30000,"deltaPrice":0.0005})");
  const auto out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply->ok()) << reply->error();
  // The first line echoes the inputs and the second the new values. -30000 adds 1 to lookback, and
  // 0.0005 lies inside the 0.001 band, so sensitivity stays 1, printed without a decimal point.
  EXPECT_EQ(out,
            "[CALIBRATION] Сигнал: bot_X_1, Ошибка времени: -30000, Ошибка цены: 0.0005\n"
            "[CALIBRATION] Новые параметры: lookback=13, trend_sensitivity=1\n");
  EXPECT_EQ(params().lookback, 13);
  // Calibration writes the row but, unlike the screener parameters, does not ask the scanner to
  // restart.
  EXPECT_FALSE(restart_raised()) << "calibration never ends a feed";

  testing::internal::CaptureStdout();
  // The second call starts from the stored lookback 13. deltaTime 0 keeps it, and 0.0025 adds 0.25
  // for 1.25.
  call("calibrate_bot_params", R"({"signalId":"s","deltaTime":0,"deltaPrice":0.0025})");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("lookback=13, trend_sensitivity=1.25\n"));
}

TEST_F(SignalCommandsTest, CalibrationFallsBackPerColumn) {
  struct Case {
    const char* name;
    const char* sql;
    const char* logged;
  };
  // Each unreadable column falls back on its own, lookback to 10 and sensitivity to 1, while a
  // readable one is still used. deltaTime -1 turns 10 into 11 or 20 into 21. deltaPrice 0.5 adds
  // 50, so 2.5 becomes 52.5 and a fallback 1 becomes 51. A real 7.5 counts as unreadable and is
  // not truncated.
  const Case cases[] = {
      {"row missing", "DELETE FROM bot_params", "lookback=11, trend_sensitivity=51\n"},
      {"lookback NULL", "UPDATE bot_params SET lookback = NULL, trend_sensitivity = 2.5",
       "lookback=11, trend_sensitivity=52.5\n"},
      {"lookback real", "UPDATE bot_params SET lookback = 7.5, trend_sensitivity = 3",
       "lookback=11, trend_sensitivity=53\n"},
      {"sensitivity text", "UPDATE bot_params SET lookback = 20, trend_sensitivity = 'x'",
       "lookback=21, trend_sensitivity=51\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-creates the row after the "row missing" case has deleted it. When the row exists this
    // does nothing.
    exec("INSERT OR IGNORE INTO bot_params (id) VALUES (1)");
    exec(c.sql);
    testing::internal::CaptureStdout();
    auto reply = call("calibrate_bot_params", R"({"signalId":"s","deltaTime":-1,"deltaPrice":0.5})");
    EXPECT_TRUE(reply->ok()) << reply->error();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.logged));
  }
}

TEST_F(SignalCommandsTest, FailedCalibrationUpdateRejectsAfterTheFirstLine) {
  exec("DROP TABLE bot_params");
  testing::internal::CaptureStdout();
  // The first line is printed before the write is tried, so it appears even though the update
  // fails and no second line follows. -0.12345 is printed rounded to four decimals.
  auto reply = call("calibrate_bot_params", R"({"signalId":"s","deltaTime":1,"deltaPrice":-0.12345})");
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply->error(), "no such table: bot_params");
  EXPECT_EQ(out, "[CALIBRATION] Сигнал: s, Ошибка времени: 1, Ошибка цены: -0.1235\n");
}

TEST_F(SignalCommandsTest, ScannerParamsAreAllOrNothing) {
  auto p = params();
  // A fresh row reads back its column defaults.
  EXPECT_EQ(p.min_volume_usd, 20000000.0);
  EXPECT_EQ(p.range_min_pct, 0.8) << "a fresh row holds the column defaults";
  EXPECT_EQ(p.accel_pct, 0.3);
  EXPECT_EQ(p.delta_pct, 0.3);
  EXPECT_EQ(p.accel_lookback, 5);

  exec("UPDATE bot_params SET min_volume_usd = 5, accel_pct = 1");  // integers are fine for doubles
  EXPECT_EQ(params().min_volume_usd, 5.0);
  EXPECT_EQ(params().accel_pct, 1.0);

  struct Case {
    const char* name;
    const char* sql;
  };
  // The statements are never undone between cases, so each case also carries the changes of the
  // ones before it.
  const Case cases[] = {
      {"a NULL column", "UPDATE bot_params SET volume_mult = NULL"},
      {"a real in an integer column", "UPDATE bot_params SET accel_lookback = 5.5"},
      {"text in a double column", "UPDATE bot_params SET delta_pct = 'x'"},
      {"no row", "DELETE FROM bot_params"},
      {"no table", "DROP TABLE bot_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.sql);
    auto fallback = params();
    // Any one unreadable column makes the whole row fall back to fixed values. These differ from
    // the column defaults: range_min_pct is 2.0 here against 0.8 in a fresh row.
    EXPECT_EQ(fallback.min_volume_usd, 20000000.0) << "read values are not mixed in";
    EXPECT_EQ(fallback.range_min_pct, 2.0);
    EXPECT_EQ(fallback.accel_pct, 2.0);
    EXPECT_EQ(fallback.delta_pct, 1.0);
    EXPECT_EQ(fallback.accel_lookback, 5);
    EXPECT_EQ(fallback.lookback, 10);
    EXPECT_EQ(fallback.trend_sensitivity, 1.0);
    EXPECT_EQ(fallback.min_signal_volume, 40000.0);
    EXPECT_EQ(fallback.volume_mult, 5.0);
    // signal_params hands the four scanner thresholds on unchanged.
    const auto handed = signal_params(fallback);
    EXPECT_EQ(handed.accel_pct, 2.0);
    EXPECT_EQ(handed.delta_pct, 1.0);
    EXPECT_EQ(handed.accel_lookback, 5);
    EXPECT_EQ(handed.range_min_pct, 2.0);
  }
}

}  // namespace
}  // namespace pellomar::market
