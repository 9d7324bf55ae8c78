// The journal at the size of a busy account: 10,000 trades with 4 fills each.
// get_trades is measured through the dispatcher with the reply encoded as the
// shell sends it; saving is one synchronisation's worth in one transaction.
#include <benchmark/benchmark.h>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "host/dispatcher.hpp"
#include "storage/database.hpp"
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

void save_all(storage::Db& db, const std::vector<storage::RawTrade>& trades) {
  storage::Savepoint tx(db, "sync");
  for (const auto& t : trades) storage::save_trade_db(db, t);
  tx.commit();
}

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
  storage::Db db = storage::init_db(dir / "diary.db");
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
  storage::Db db = storage::init_db(dir / "diary.db");
  save_all(db, journal());
  std::string text;
  for (auto _ : bench) {
    text = storage::to_json_text(storage::load_trades(db));
    benchmark::DoNotOptimize(text);
  }
  bench.counters["reply_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_GetTradesAsText)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SaveTrades(benchmark::State& bench) {
  test::TempDir dir;
  storage::Db db = storage::init_db(dir / "diary.db");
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
  storage::Db db = storage::init_db(dir / "diary.db");
  const auto trades = journal();
  save_all(db, trades);
  for (auto _ : bench) save_all(db, trades);
}
BENCHMARK(BM_ResaveTrades)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
