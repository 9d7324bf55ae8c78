// The journal at the size of a busy account: 10,000 trades with 4 fills each.
// get_trades is measured through the dispatcher with the reply encoded as the
// shell sends it; saving is one synchronisation's worth in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "host/dispatcher.hpp"
#include "storage/database.hpp"
#include "storage/journal_date.hpp"
#include "storage/stats.hpp"
#include "storage/sync_reads.hpp"
#include "storage/trades.hpp"

namespace {
using namespace pellomar;

constexpr int kTrades = 10000;
constexpr int kFills = 4;

std::vector<storage::RawTrade> journal() {
  std::vector<storage::RawTrade> trades;
  trades.reserve(kTrades);
  for (int i = 0; i < kTrades; ++i) {
    const std::int64_t entry = 1700000000000 + std::int64_t{i} * 3600000;
    storage::RawTrade t;
    t.id = "bn_BTCUSDT_" + std::to_string(entry) + "_" + std::to_string(entry + 600000) + "_" + std::to_string(i);
    t.exchange = "binance";
    t.date = "2024-01-" + std::to_string(10 + i % 20);
    t.entry_time = entry;
    t.exit_time = entry + 600000;
    t.pair = i % 2 ? "BTCUSDT" : "ETHUSDT";
    t.side = i % 3 ? "LONG" : "SHORT";
    t.entry_price = 43251.7 + i * 0.01;
    t.exit_price = 43301.15 + i * 0.01;
    t.volume = 8650.34;
    t.pnl = (i % 5 ? 9.89 : -12.35) + i * 1e-4;
    t.funding = -0.4321;
    t.funding_events = {{entry + 1000, -0.4321}};
    t.commission = 3.4602;
    for (int f = 0; f < kFills; ++f)
      t.fills.push_back({entry + f * 150000, f < 2 ? "BUY" : "SELL", 43251.7 + f, 0.1, 4325.17 + f, 0.865,
                         f < 2, std::to_string(8389765000000000000LL + i * kFills + f)});
    trades.push_back(std::move(t));
  }
  return trades;
}

// As a synchronisation stores its trades: one transaction, one writer.
void save_all(platform::Db& db, const std::vector<storage::RawTrade>& trades) {
  platform::Savepoint tx(db, "sync");
  storage::TradeWriter writer(db);
  for (const auto& t : trades) writer.save(t);
  tx.commit();
}

sqlite3_stmt* prepare(platform::Db& db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), sql, -1, &st, nullptr);
  return st;
}

// The floor for reading the journal: the two statements get_trades runs, every
// column of every row read (texts as views), nothing checked or built.
std::size_t bare_read(platform::Db& db) {
  std::size_t sum = 0;
  auto add_row = [&](sqlite3_stmt* st) {
    for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: sum += static_cast<std::size_t>(sqlite3_column_int64(st, c)); break;
        case SQLITE_FLOAT: sum += static_cast<std::size_t>(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT:
          sum += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + *sqlite3_column_text(st, c);
          break;
        default: break;
      }
  };
  sqlite3_stmt* trades = prepare(db,
                                 "SELECT id,exchange,date,entry_time,exit_time,pair,side,entry_price,exit_price,volume,"
                                 "pnl,funding,commission,notes,funding_events FROM trades ORDER BY entry_time DESC");
  sqlite3_stmt* fills = prepare(db,
                                "SELECT time,side,price,qty,usd_value,commission,is_entry,order_id FROM fills "
                                "WHERE trade_id=?1 ORDER BY time");
  while (sqlite3_step(trades) == SQLITE_ROW) {
    add_row(trades);
    sqlite3_reset(fills);
    sqlite3_bind_text(fills, 1, reinterpret_cast<const char*>(sqlite3_column_text(trades, 0)),
                      sqlite3_column_bytes(trades, 0), SQLITE_STATIC);
    while (sqlite3_step(fills) == SQLITE_ROW) add_row(fills);
  }
  sqlite3_finalize(trades);
  sqlite3_finalize(fills);
  return sum;
}

// The floor for storing: the same rows inserted through two statements
// prepared once, in one transaction, values bound as they are (the funding
// lists already written as text).
void bare_insert(platform::Db& db, const std::vector<storage::RawTrade>& trades,
                 const std::vector<std::string>& funding_texts) {
  db.exec("BEGIN");
  sqlite3_stmt* t = prepare(db,
                            "INSERT INTO trades (id,exchange,date,entry_time,exit_time,pair,side,entry_price,"
                            "exit_price,volume,pnl,funding,commission,notes,funding_events) "
                            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
  sqlite3_stmt* f = prepare(db,
                            "INSERT INTO fills (trade_id,time,side,price,qty,usd_value,commission,is_entry,order_id) "
                            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  auto text = [](sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  };
  for (std::size_t k = 0; k < trades.size(); ++k) {
    const auto& tr = trades[k];
    text(t, 1, tr.id);
    text(t, 2, tr.exchange);
    text(t, 3, tr.date);
    sqlite3_bind_int64(t, 4, tr.entry_time);
    sqlite3_bind_int64(t, 5, tr.exit_time);
    text(t, 6, tr.pair);
    text(t, 7, tr.side);
    sqlite3_bind_double(t, 8, tr.entry_price);
    sqlite3_bind_double(t, 9, tr.exit_price);
    sqlite3_bind_double(t, 10, tr.volume);
    sqlite3_bind_double(t, 11, tr.pnl);
    sqlite3_bind_double(t, 12, tr.funding);
    sqlite3_bind_double(t, 13, tr.commission);
    sqlite3_bind_null(t, 14);
    text(t, 15, funding_texts[k]);
    sqlite3_step(t);
    sqlite3_reset(t);
    for (const auto& fl : tr.fills) {
      text(f, 1, tr.id);
      sqlite3_bind_int64(f, 2, fl.time);
      text(f, 3, fl.side);
      sqlite3_bind_double(f, 4, fl.price);
      sqlite3_bind_double(f, 5, fl.qty);
      sqlite3_bind_double(f, 6, fl.usd_value);
      sqlite3_bind_double(f, 7, fl.commission);
      sqlite3_bind_int64(f, 8, fl.is_entry ? 1 : 0);
      text(f, 9, fl.order_id);
      sqlite3_step(f);
      sqlite3_reset(f);
    }
  }
  sqlite3_finalize(t);
  sqlite3_finalize(f);
  db.exec("COMMIT");
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class EncodingReply final : public Reply {
 public:
  void resolve(const nlohmann::json& value) override { text = value.dump(); }
  void reject(const std::string& error) override { text = error; }
  // The shell splices encoded replies into its frame as they are.
  void resolve_encoded(const std::string& json_text) override { text = json_text; }
  std::string text;
};

void BM_GetTrades(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  save_all(db, journal());
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(std::move(db)));
  auto reply = std::make_shared<EncodingReply>();
  for (auto _ : bench) {
    dispatch(command_table(), app, "get_trades", "{}", reply);
    benchmark::DoNotOptimize(reply->text);
  }
  bench.counters["reply_MB"] = static_cast<double>(reply->text.size()) / 1e6;
}
BENCHMARK(BM_GetTrades)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same reply written straight to text in the records' own key order, as a
// reply path that takes encoded JSON would send it.
void BM_GetTradesAsText(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  save_all(db, journal());
  std::string text;
  for (auto _ : bench) {
    text = storage::to_json_text(storage::load_trades(db));
    benchmark::DoNotOptimize(text);
  }
  bench.counters["reply_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_GetTradesAsText)->Unit(benchmark::kMillisecond)->MinTime(2);

// get_trades through the dispatcher against the bare read of the same rows,
// both in each iteration; "ratio" is get_trades over the bare read.
void BM_GetTradesAgainstBareRead(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  save_all(db, journal());
  platform::Db bare_db = test::must(storage::open_connection(dir / "diary.db"));
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(std::move(db)));
  auto reply = std::make_shared<EncodingReply>();
  double bare = 0, full = 0;
  for (auto _ : bench) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(bare_read(bare_db));
    bare += seconds_since(t0);
    t0 = Clock::now();
    dispatch(command_table(), app, "get_trades", "{}", reply);
    benchmark::DoNotOptimize(reply->text);
    const double elapsed = seconds_since(t0);
    full += elapsed;
    bench.SetIterationTime(elapsed);
  }
  bench.counters["bare_ms"] = bare / static_cast<double>(bench.iterations()) * 1e3;
  bench.counters["ratio"] = full / bare;
}
BENCHMARK(BM_GetTradesAgainstBareRead)->Unit(benchmark::kMillisecond)->MinTime(3)->UseManualTime();

// Saving a synchronisation's trades into an empty journal against the bare
// insert of the same rows, both in each iteration.
void BM_SaveAgainstBareInsert(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  const auto trades = journal();
  std::vector<std::string> funding_texts;
  for (const auto& t : trades) funding_texts.push_back(storage::to_json_text(t.funding_events));
  double bare = 0, full = 0;
  for (auto _ : bench) {
    db.exec("DELETE FROM fills; DELETE FROM trades;");
    auto t0 = Clock::now();
    bare_insert(db, trades, funding_texts);
    bare += seconds_since(t0);
    db.exec("DELETE FROM fills; DELETE FROM trades;");
    t0 = Clock::now();
    save_all(db, trades);
    const double elapsed = seconds_since(t0);
    full += elapsed;
    bench.SetIterationTime(elapsed);
  }
  bench.counters["bare_ms"] = bare / static_cast<double>(bench.iterations()) * 1e3;
  bench.counters["ratio"] = full / bare;
}
BENCHMARK(BM_SaveAgainstBareInsert)->Unit(benchmark::kMillisecond)->MinTime(3)->UseManualTime();

void BM_SaveTrades(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  const auto trades = journal();
  for (auto _ : bench) {
    bench.PauseTiming();
    db.exec("DELETE FROM fills; DELETE FROM trades;");
    bench.ResumeTiming();
    save_all(db, trades);
  }
}
BENCHMARK(BM_SaveTrades)->Unit(benchmark::kMillisecond)->MinTime(3);

// A later synchronisation stores the same trades again over the old rows.
void BM_ResaveTrades(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  const auto trades = journal();
  save_all(db, trades);
  for (auto _ : bench) save_all(db, trades);
}
BENCHMARK(BM_ResaveTrades)->Unit(benchmark::kMillisecond)->MinTime(3);


// The database phase of a sync that brings one trade, into a journal of
// `n` trades over three years (both exchanges): the range's reads, the
// trade written, the daily rows rebuilt; its cost should follow what the
// sync brings, not the journal.
std::vector<storage::RawTrade> years_of(int n) {
  std::vector<storage::RawTrade> trades;
  const std::int64_t first = 1700000000000;
  const std::int64_t span = 3LL * 365 * 86400000;
  for (int i = 0; i < n; ++i) {
    storage::RawTrade t;
    t.exit_time = first + span * (i + 1) / n;
    t.entry_time = t.exit_time - 1800000;
    t.exchange = i % 2 ? "bybit" : "binance";
    t.pair = i % 3 ? "BTCUSDT" : "ETHUSDT";
    t.id = (i % 2 ? "bb_" : "bn_") + t.pair + "_" + std::to_string(t.entry_time) + "_" + std::to_string(t.exit_time) + "_" + std::to_string(i);
    t.date = storage::fmt_date(t.exit_time);
    t.side = i % 3 ? "LONG" : "SHORT";
    t.entry_price = 43251.7;
    t.exit_price = 43301.15;
    t.volume = 8650.34;
    t.pnl = i % 5 ? 9.89 : -12.35;
    t.commission = 3.46;
    for (int f = 0; f < kFills; ++f)
      t.fills.push_back({t.entry_time + f * 1000, f < 2 ? "BUY" : "SELL", 43251.7 + f, 0.1, 4325.17 + f, 0.865, f < 2,
                         std::to_string(8389765000000000000LL + i * kFills + f)});
    trades.push_back(std::move(t));
  }
  return trades;
}

void BM_OneTradeSyncDatabasePhase(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  // Without the exit-time index, as a journal of an earlier release was.
  if (!bench.range(2)) db.exec("DROP INDEX idx_texit");
  auto trades = years_of(static_cast<int>(bench.range(0)));
  save_all(db, trades);
  storage::recalc(db);
  storage::RawTrade added = trades.back();
  added.id += "_new";
  added.entry_time += 3600000;
  added.exit_time += 3600000;
  for (auto _ : bench) {
    platform::WriteTransaction tx(db);
    const std::int64_t start = storage::newest_exit(db, "binance") - 86400000;
    auto spans = storage::spans_touched_from(db, "binance", start);
    benchmark::DoNotOptimize(spans);
    storage::TradeWriter writer(db);
    writer.save(added);
    if (bench.range(1)) storage::recalc(db);
    else storage::recalc_from(db, *writer.earliest_date());
    tx.commit();
  }
}
// Second argument 1: every daily row rebuilt, as before; third 0: no exit-time index.
BENCHMARK(BM_OneTradeSyncDatabasePhase)
    ->ArgsProduct({{300, 10000, 50000}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

// get_stats, which the page asks after a sync to check its merged journal.
void BM_Stats(benchmark::State& bench) {
  test::TempDir dir;
  platform::Db db = test::must(storage::init_db(dir / "diary.db"));
  save_all(db, years_of(static_cast<int>(bench.range(0))));
  for (auto _ : bench) benchmark::DoNotOptimize(storage::compute_stats(db));
}
BENCHMARK(BM_Stats)->Arg(300)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
