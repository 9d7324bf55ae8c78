#include "storage/database.hpp"

#include <sqlite3.h>

#include "platform/clock.hpp"

namespace pellomar::storage {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS trades (
  id TEXT PRIMARY KEY,
  exchange TEXT,
  date TEXT,
  entry_time INTEGER,
  exit_time INTEGER,
  pair TEXT,
  side TEXT,
  entry_price REAL,
  exit_price REAL,
  volume REAL,
  pnl REAL,
  funding REAL,
  commission REAL,
  notes TEXT,
  funding_events TEXT
);
CREATE TABLE IF NOT EXISTS fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trade_id TEXT REFERENCES trades(id) ON DELETE CASCADE,
  time INTEGER,
  side TEXT,
  price REAL,
  qty REAL,
  usd_value REAL,
  commission REAL,
  is_entry INTEGER,
  order_id TEXT
);
CREATE TABLE IF NOT EXISTS daily_stats (
  date TEXT PRIMARY KEY,
  total_pnl REAL,
  total_trades INTEGER,
  win_count INTEGER,
  loss_count INTEGER,
  winrate REAL,
  cumulative_pnl REAL
);
CREATE TABLE IF NOT EXISTS bot_signals (
  id TEXT PRIMARY KEY,
  pair TEXT,
  time INTEGER,
  signal_type TEXT,
  text TEXT,
  drawings_json TEXT,
  status TEXT DEFAULT 'new'
);
CREATE TABLE IF NOT EXISTS bot_params (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  min_volume_usd REAL DEFAULT 20000000.0,
  volume_mult REAL DEFAULT 5.0,
  lookback INTEGER DEFAULT 10,
  trend_sensitivity REAL DEFAULT 1.0,
  min_signal_volume REAL DEFAULT 40000.0,
  range_min_pct REAL DEFAULT 0.8,
  accel_pct REAL DEFAULT 0.3,
  delta_pct REAL DEFAULT 0.3,
  accel_lookback INTEGER DEFAULT 5
);
INSERT OR IGNORE INTO bot_params (id) VALUES (1);
CREATE TABLE IF NOT EXISTS bot_levels_cache (
  symbol TEXT PRIMARY KEY,
  json TEXT,
  updated_at INTEGER
);
CREATE TABLE IF NOT EXISTS symbol_drawings (
  symbol TEXT PRIMARY KEY,
  json TEXT
);
CREATE TABLE IF NOT EXISTS app_meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE INDEX IF NOT EXISTS idx_td ON trades(date);
CREATE INDEX IF NOT EXISTS idx_tp ON trades(pair);
CREATE INDEX IF NOT EXISTS idx_ft ON fills(trade_id);
CREATE INDEX IF NOT EXISTS idx_bs ON bot_signals(time);
)sql";

constexpr const char* kColumnUpgrades[] = {
    "ALTER TABLE bot_params ADD COLUMN min_signal_volume REAL DEFAULT 40000.0",
    "ALTER TABLE bot_params ADD COLUMN range_min_pct REAL DEFAULT 0.8",
    "ALTER TABLE bot_params ADD COLUMN accel_pct REAL DEFAULT 0.3",
    "ALTER TABLE bot_params ADD COLUMN delta_pct REAL DEFAULT 0.3",
    "ALTER TABLE bot_params ADD COLUMN accel_lookback INTEGER DEFAULT 5",
};

// A synchronisation reads an exchange's trades by exit time (the newest exit,
// the trades closed from its start on or still open). A journal of years
// would otherwise be read whole for each; a file of an earlier release gains
// the index at its next start. Only a speed-up: a failure leaves the reads
// scanning, as before.
constexpr const char* kExitIndex = "CREATE INDEX IF NOT EXISTS idx_texit ON trades(exchange, exit_time)";

constexpr const char* kMigration =
    "UPDATE bot_params SET "
    "range_min_pct = CASE WHEN range_min_pct >= 1.5 THEN 0.8 ELSE range_min_pct END, "
    "accel_pct = CASE WHEN accel_pct >= 1.0 THEN 0.3 ELSE accel_pct END, "
    "delta_pct = CASE WHEN delta_pct >= 0.7 THEN 0.3 ELSE delta_pct END "
    "WHERE id = 1";

// Runs a statement whose failure is expected on some journals (an upgrade
// already made) and harms none.
void try_exec(Db& db, const char* sql) {
  (void)db_result([&] { db.exec(sql); });
}

bool migration_done(Db& db) {
  auto done = db_result([&] {
    auto stmt = db.prepare("SELECT COUNT(*) FROM app_meta WHERE key = 'bot_params_1m_migrated'");
    return stmt.step() && stmt.column_int64(0) > 0;
  });
  return done && *done;
}

}  // namespace

Result<Db> open_connection(const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Db db(handle);  // closes the handle on every path, also on failure
  if (rc != SQLITE_OK) return Error{handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), platform::sqlite_error_kind(rc)};
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, 5000);
  // Debian's SQLite does not enforce foreign keys by default.
  auto keys = db_result([&] { db.exec("PRAGMA foreign_keys = ON"); });
  if (!keys) return keys.failure();
  return db;
}

std::int64_t signal_purge_cutoff(std::int64_t now_ms) {
  std::int64_t seconds = now_ms / 1000;
  if (now_ms < 0 && now_ms % 1000 != 0) --seconds;
  return seconds * 1000 - 86'400'000;
}

Result<Db> init_db(const std::filesystem::path& path, const platform::Clock& clock) {
  auto db = open_connection(path);
  if (!db) return db;
  auto schema = db_result([&] {
    // journal_mode answers with a row; a file that is not a database fails here.
    db->prepare("PRAGMA journal_mode = WAL").run();
    db->exec(kSchema);
  });
  if (!schema) return schema.failure();
  for (const char* upgrade : kColumnUpgrades) try_exec(*db, upgrade);
  try_exec(*db, kExitIndex);
  if (!migration_done(*db)) {
    try_exec(*db, kMigration);
    try_exec(*db, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('bot_params_1m_migrated', '1')");
  }
  // A purge that fails is tried again at the next start.
  (void)db_result([&] {
    db->prepare("DELETE FROM bot_signals WHERE time < ?1").bind(1, signal_purge_cutoff(clock.now_ms())).run();
  });
  return db;
}

Result<Db> init_db(const std::filesystem::path& path) { return init_db(path, platform::system_clock()); }

}  // namespace pellomar::storage
