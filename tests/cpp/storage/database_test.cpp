// The journal database file: schema, upgrades, migration, purge, connection settings.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "platform/clock.hpp"
#include "storage/database.hpp"

namespace pellomar::storage {
namespace {

// Steps once and reads column 0 of the first row; a query that yields no row fails the test with
// its SQL text.
std::int64_t scalar_int(Db& db, const std::string& sql) {
  auto s = db.prepare(sql);
  EXPECT_TRUE(s.step()) << sql;
  return s.column_int64(0);
}

// Reads the nine parameter columns of the single row as doubles, so the integer columns lookback
// and accel_lookback compare as 10.0 and 5.0 in the expected vectors.
std::vector<double> params(Db& db) {
  auto s = db.prepare(
      "SELECT min_volume_usd, volume_mult, lookback, trend_sensitivity, min_signal_volume, range_min_pct, accel_pct, "
      "delta_pct, accel_lookback FROM bot_params WHERE id = 1");
  EXPECT_TRUE(s.step());
  std::vector<double> out;
  for (int i = 0; i < 9; ++i) out.push_back(s.column_double(i));
  return out;
}

TEST(Database, NewFileHasTheWholeSchemaAndDefaults) {
  test::TempDir tmp;
  Db db = test::must(init_db(tmp / "diary.db"));
  std::set<std::string> names;
  // Objects whose names start with sqlite_ belong to SQLite itself and are left out, so the set
  // holds only the schema that init_db creates.
  auto s = db.prepare("SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  while (s.step()) names.insert(s.column_text(0));
  EXPECT_EQ(names, (std::set<std::string>{"table:trades", "table:fills", "table:daily_stats", "table:bot_signals",
                                          "table:bot_params", "table:bot_levels_cache", "table:symbol_drawings",
                                          "table:app_meta", "index:idx_td", "index:idx_tp", "index:idx_ft",
                                          "index:idx_bs", "index:idx_texit"}));
  EXPECT_EQ(params(db), (std::vector<double>{20000000.0, 5.0, 10, 1.0, 40000.0, 0.8, 0.3, 0.3, 5}));
  // A fresh file gets the migration marker at once, so a later start does not migrate values it
  // has just written.
  EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM app_meta WHERE key='bot_params_1m_migrated' AND value='1'"), 1);
  EXPECT_EQ(db.prepare("PRAGMA journal_mode").step(), true);
  auto mode = db.prepare("PRAGMA journal_mode");
  mode.step();
  EXPECT_EQ(mode.column_text(0), "wal");
}

// open_connection on a file that already exists must still switch on foreign keys and a 5000 ms
// busy timeout, since SQLite keeps both settings per connection and not in the file.
TEST(Database, EveryConnectionEnforcesForeignKeysAndWaitsForLocks) {
  test::TempDir tmp;
  test::must(init_db(tmp / "diary.db"));
  Db task = test::must(open_connection(tmp / "diary.db"));
  EXPECT_EQ(scalar_int(task, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar_int(task, "PRAGMA busy_timeout"), 5000);
  // A fill whose trade_id names no trade breaks the foreign key, and exec reports it by throwing
  // DbError.
  EXPECT_THROW(task.exec("INSERT INTO fills (trade_id, time) VALUES ('missing', 1)"), DbError);
  task.exec("INSERT INTO trades (id) VALUES ('t1')");
  task.exec("INSERT INTO fills (trade_id, time) VALUES ('t1', 1)");
  task.exec("DELETE FROM trades WHERE id = 't1'");
  EXPECT_EQ(scalar_int(task, "SELECT COUNT(*) FROM fills"), 0) << "deleting a trade deletes its fills";
}

// A bot_params table holding only the first four columns gains the other five with their defaults,
// while the four stored values 5e7, 3.0, 7 and 2.5 survive the upgrade.
TEST(Database, OldParameterTableGainsColumnsAndKeepsValues) {
  test::TempDir tmp;
  {
    // The old connection lives in its own block, so it is closed before init_db opens the file.
    Db old = test::must(open_connection(tmp / "diary.db"));
    old.exec(
        "CREATE TABLE bot_params (id INTEGER PRIMARY KEY CHECK (id = 1), min_volume_usd REAL DEFAULT 20000000.0, "
        "volume_mult REAL DEFAULT 5.0, lookback INTEGER DEFAULT 10, trend_sensitivity REAL DEFAULT 1.0);"
        "INSERT INTO bot_params VALUES (1, 5e7, 3.0, 7, 2.5);");
  }
  Db db = test::must(init_db(tmp / "diary.db"));
  EXPECT_EQ(params(db), (std::vector<double>{5e7, 3.0, 7, 2.5, 40000.0, 0.8, 0.3, 0.3, 5}));
}

struct MigrationCase {
  bool marker;
  double range_min, accel, delta;
  double want_range_min, want_accel, want_delta;
};

class Migration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(Migration, RunsOnceAndOnlyWithoutTheMarker) {
  const auto& c = GetParam();
  test::TempDir tmp;
  {
    Db db = test::must(init_db(tmp / "diary.db"));
    // Clearing app_meta removes the marker, so the next init_db runs the migration again.
    if (!c.marker) db.exec("DELETE FROM app_meta");
    db.prepare("UPDATE bot_params SET range_min_pct = ?1, accel_pct = ?2, delta_pct = ?3")
        .bind(1, c.range_min)
        .bind(2, c.accel)
        .bind(3, c.delta)
        .run();
  }
  // The second init_db is the start under test: it runs the migration only if the marker is
  // missing.
  Db db = test::must(init_db(tmp / "diary.db"));
  auto p = params(db);
  EXPECT_EQ(p[5], c.want_range_min);
  EXPECT_EQ(p[6], c.want_accel);
  EXPECT_EQ(p[7], c.want_delta);
  EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM app_meta WHERE key='bot_params_1m_migrated'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Migration,
                         ::testing::Values(MigrationCase{false, 1.5, 1.2, 0.5, 0.8, 0.3, 0.5},
                                           MigrationCase{false, 1.49, 0.99, 0.7, 1.49, 0.99, 0.3},
                                           MigrationCase{true, 2.0, 1.2, 0.9, 2.0, 1.2, 0.9}));

// The first start writes the marker, so the value 2.0 set after it survives the second start.
TEST(Database, SecondStartChangesNothingMigrated) {
  test::TempDir tmp;
  { test::must(init_db(tmp / "diary.db")).exec("UPDATE bot_params SET range_min_pct = 2.0"); }
  Db db = test::must(init_db(tmp / "diary.db"));
  EXPECT_EQ(params(db)[5], 2.0);
}

TEST(Database, PurgeKeepsSignalsAtTheCutoff) {
  test::TempDir tmp;
  // signal_purge_cutoff drops the 987 ms to reach whole seconds, then goes back one day:
  // 1'700'000'000'000 − 86'400'000.
  const std::int64_t now = 1'700'000'000'987;  // the fraction of the second is dropped
  const std::int64_t cutoff = 1'700'000'000'000 - 86'400'000;
  EXPECT_EQ(signal_purge_cutoff(now), cutoff);
  {
    Db db = test::must(init_db(tmp / "diary.db"));
    auto ins = db.prepare("INSERT INTO bot_signals (id, time) VALUES (?1, ?2)");
    // One row sits exactly at the cutoff, one a millisecond before it and one a millisecond after;
    // only the row before it may be purged.
    for (auto [id, t] : {std::pair{"at", cutoff}, {"older", cutoff - 1}, {"newer", cutoff + 1}}) {
      ins.bind(1, id).bind(2, t).run();
      // The insert statement is reset so the same prepared statement can be bound and run again.
      ins.reset();
    }
  }
  platform::ManualClock clock(now);
  // init_db purges old signals on start, and the ManualClock pins "now" so that the cutoff is the
  // one computed above.
  Db db = test::must(init_db(tmp / "diary.db", clock));
  std::set<std::string> left;
  auto s = db.prepare("SELECT id FROM bot_signals");
  while (s.step()) left.insert(s.column_text(0));
  EXPECT_EQ(left, (std::set<std::string>{"at", "newer"}));
}

TEST(Database, NotADatabaseFailsWithSqlitesText) {
  test::TempDir tmp;
  // 2048 bytes of 'z' lack SQLite's file header, so opening the file fails with SQLite's own
  // message text.
  std::ofstream(tmp / "diary.db") << std::string(2048, 'z');
  auto db = init_db(tmp / "diary.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
}

// Each failure carries the kind its SQLite code means, whichever call met it.
TEST(Database, FailuresCarryTheKindOfTheirCode) {
  test::TempDir tmp;
  ASSERT_TRUE(init_db(tmp / "diary.db"));
  std::filesystem::create_directory(tmp / "folder.db");
  std::ofstream(tmp / "garbage.db") << std::string(2048, 'z');
  // A URI filename with mode=ro opens the same file read-only, so any write through it fails.
  const std::string read_only = "file:" + (tmp / "diary.db").string() + "?mode=ro";
  struct Case {
    const char* name;
    std::function<Result<Db>()> fail;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"a write through a read-only connection (exec)",
       [&]() -> Result<Db> {
         Db db = test::must(open_connection(read_only));
         // db_result turns the DbError thrown by exec into a failed result, and failure() carries
         // that failure over as a Result<Db> so every case has the same signature.
         return platform::db_result([&] { db.exec("DELETE FROM bot_signals"); }).failure();
       },
       ErrorKind::read_only},
      {"a write through a read-only connection (statement)",
       [&]() -> Result<Db> {
         Db db = test::must(open_connection(read_only));
         return platform::db_result([&] { db.prepare("DELETE FROM bot_signals").run(); }).failure();
       },
       ErrorKind::read_only},
      {"a folder in the file's place", [&] { return init_db(tmp / "folder.db"); }, ErrorKind::io},
      {"a file in a folder that is not there", [&] { return init_db(tmp / "gone" / "diary.db"); }, ErrorKind::io},
      {"not a database", [&] { return init_db(tmp / "garbage.db"); }, ErrorKind::other},
  };
  for (const auto& c : cases) {
    auto failed = c.fail();
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error_kind(), c.kind) << c.name << ": " << failed.error();
  }
  // Calling the first case again opens a new read-only connection and repeats the failing write.
  EXPECT_EQ(cases[0].fail().error(), "attempt to write a readonly database") << "SQLite's own text is kept";
}

// A Savepoint destroyed without commit rolls back. The inner one undoes only 'b', and the
// committed outer keeps 'a'.
TEST(Savepoint, RollsBackUnlessCommittedAndNests) {
  test::TempDir tmp;
  Db db = test::must(init_db(tmp / "diary.db"));
  {
    Savepoint outer(db, "outer");
    db.exec("INSERT INTO trades (id) VALUES ('a')");
    {
      Savepoint inner(db, "inner");
      db.exec("INSERT INTO trades (id) VALUES ('b')");
    }  // inner rolled back
    outer.commit();
  }
  EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM trades"), 1);
  {
    // Left uncommitted, this savepoint's rollback removes 'c', and the count stays at 1.
    Savepoint sp(db, "x");
    db.exec("INSERT INTO trades (id) VALUES ('c')");
  }
  EXPECT_EQ(scalar_int(db, "SELECT COUNT(*) FROM trades"), 1);
}

}  // namespace
}  // namespace pellomar::storage
