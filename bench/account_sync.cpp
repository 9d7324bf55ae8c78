// Two-year account synchronisations of 50 symbols against the loopback fake
// exchange, with the Binance pause at 0: the time of a whole call, and its
// requests against the fewest that the fetch windows allow; and a repeat
// Bybit sync after one new round trip, its requests against a full sync's,
// its journal against a full rebuild's.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include <fmt/format.h>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "cpp/sync/account_sync_fixture.hpp"
#include "fakes/fake_account.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "storage/database.hpp"
#include "platform/clock.hpp"
#include "storage/trades.hpp"
#include "sync/binance_sync.hpp"
#include "sync/bybit_sync.hpp"
#include "sync/journal_replace.hpp"
#include "sync/key_store.hpp"

namespace {

using namespace pellomar;
using nlohmann::json;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kEnd = 1'750'000'000'000;
constexpr std::int64_t kStart = kEnd - 730 * kDay;
constexpr int kSymbols = 50;
constexpr int kTradesPerWeek = 3;

std::string symbol(int i) { return fmt::format("SYM{}USDT", i); }

// The windows a fetch of [start, end] walks through.
std::vector<std::pair<std::int64_t, std::int64_t>> windows(std::int64_t start, std::int64_t end, std::int64_t width) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t from = start; from < end;) {
    const auto to = sync::window_end(from, end, width);
    out.emplace_back(from, to);
    if (to >= end) break;
    from = to + 1;
  }
  return out;
}

// The open and close instants of every round trip of one symbol, all closed
// a day before the end.
std::vector<std::pair<std::int64_t, std::int64_t>> round_trips(int sym) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const std::int64_t step = 7 * kDay / kTradesPerWeek;
  for (std::int64_t t = kStart + kDay + sym * 60'000; t + 3'600'000 < kEnd - kDay; t += step)
    out.emplace_back(t, t + 3'600'000);
  return out;
}

struct Setup {
  explicit Setup(const char* exchange) {
    app.settings_.binance_futures_rest = fake.base_url();
    app.settings_.bybit_rest = fake.base_url();
    fake.add_account("bench-key", "bench-secret");
    if (auto saved = sync::save_keys_entry(app, exchange, {"bench-key", "bench-secret", std::nullopt}); !saved)
      throw std::runtime_error(saved.error());
    state = std::make_shared<AppState>(test::must(storage::init_db(dir / "diary.db")));
    app.manage(state);
  }
  test::TempDir dir;
  test::FakeApp app{dir.path()};
  test::FakeExchange fake{test::FakeExchange::Tls::None};
  test::FakeAccount account{fake};
  std::shared_ptr<AppState> state;
};

// Times `call` once per iteration after `reset`, and reports the requests
// of the last call against the fewest.
template <class Reset, class Call>
void measure(benchmark::State& bench, Setup& s, std::size_t fewest, Reset reset, Call call) {
  std::size_t requests = 0, trades = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    reset();
    s.fake.clear_log();
    bench.ResumeTiming();
    auto result = test::run_async(call, std::chrono::minutes(5));
    bench.PauseTiming();
    if (!result.ok) bench.SkipWithError(result.error.c_str());
    requests = s.fake.requests().size();
    trades = result.encoded ? json::parse(*result.encoded).size() : 0;
    bench.ResumeTiming();
  }
  bench.counters["requests"] = static_cast<double>(requests);
  if (fewest) bench.counters["fewest"] = static_cast<double>(fewest);
  bench.counters["trades"] = static_cast<double>(trades);
}

void BM_SyncBinanceTwoYears(benchmark::State& bench) {
  Setup s("binance");
  std::int64_t id = 1;
  for (int i = 0; i < kSymbols; ++i)
    for (auto [open, close] : round_trips(i)) {
      auto fill = [&](const char* side, std::int64_t t) {
        return json{{"symbol", symbol(i)}, {"id", id++}, {"orderId", id}, {"side", side}, {"price", "100"},
                    {"qty", "1"}, {"commission", "0.02"}, {"positionSide", "BOTH"}, {"time", t}};
      };
      s.account.add_binance_fill(fill("BUY", open));
      s.account.add_binance_fill(fill("SELL", close));
      s.account.add_binance_income({{"symbol", symbol(i)}, {"incomeType", "REALIZED_PNL"}, {"income", "1"},
                                    {"time", close}, {"tranId", id}});
      s.account.add_binance_income({{"symbol", symbol(i)}, {"incomeType", "FUNDING_FEE"}, {"income", "-0.01"},
                                    {"time", open + 1000}, {"tranId", id + 1}});
    }
  // Two positions held open that have realised nothing: one has paid only
  // funding, one only commission. Their symbols are fetched too, and the
  // exchange's positions hold them.
  for (const char* held : {"HELDFUNDUSDT", "HELDFEEUSDT"}) {
    s.account.add_binance_fill({{"symbol", held}, {"id", id++}, {"orderId", id}, {"side", "BUY"}, {"price", "10"},
                                {"qty", "1"}, {"commission", "0.01"}, {"positionSide", "BOTH"}, {"time", kEnd - 3 * kDay}});
    s.account.add_binance_income({{"symbol", held}, {"incomeType", std::string(held) == "HELDFEEUSDT" ? "COMMISSION" : "FUNDING_FEE"},
                                  {"income", "-0.01"}, {"time", kEnd - 2 * kDay}, {"tranId", id}});
  }
  s.account.set_binance_positions({{{"symbol", "HELDFUNDUSDT"}, {"positionSide", "BOTH"}, {"positionAmt", "1"}},
                                   {{"symbol", "HELDFEEUSDT"}, {"positionSide", "BOTH"}, {"positionAmt", "1"}}});
  constexpr int kHeldSymbols = 2;
  // A journal whose newest Binance exit is two years old: the sync reaches back that far.
  storage::RawTrade old;
  old.id = "bn_old";
  old.exchange = "binance";
  old.date = "2023-06-16";
  old.pair = symbol(0);
  old.side = "LONG";
  old.entry_time = kStart;
  old.exit_time = kStart + kDay;

  // Three income kinds (realised profit, funding, commission) a window each,
  // and the positions once.
  const auto fewest = 1 + 3 * windows(kStart, kEnd, sync::kBinanceIncomeWindowMs).size() +
                      (kSymbols + kHeldSymbols) * windows(kStart, kEnd, sync::kBinanceFillsWindowMs).size();
  sync::BinanceSyncOptions options;
  options.pause_ms = 0;
  options.http = net::client_options(s.app.settings());
  const platform::ManualClock listed_at(kEnd);  // the positions are read at the end asked for
  options.clock = &listed_at;
  measure(
      bench, s, fewest,
      [&] {
        auto db = s.state->db.lock();
        db->exec("DELETE FROM fills; DELETE FROM trades;");
        storage::save_trade_db(*db, old);
      },
      [&] { return sync::sync_binance(s.app, *s.state, 0, kEnd, options); });
}
BENCHMARK(BM_SyncBinanceTwoYears)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One Bybit round trip of symbol `sym`, its closing order's closed-PnL
// record written 5 ms after the close.
void add_bybit_round_trip(test::FakeAccount& account, int sym, std::int64_t open, std::int64_t close) {
  auto exec = [&](const char* side, std::int64_t t) {
    return json{{"symbol", symbol(sym)}, {"execId", fmt::format("{}-{}-{}", sym, side, t)},
                {"orderId", fmt::format("{}-{}", sym, t)}, {"execType", "Trade"}, {"side", side},
                {"execPrice", "100"}, {"execQty", "1"}, {"execValue", "100"}, {"execFee", "0.02"},
                {"execTime", std::to_string(t)}};
  };
  account.add_bybit_exec(exec("Buy", open));
  account.add_bybit_exec(exec("Sell", close));
  account.add_bybit_closed({{"symbol", symbol(sym)}, {"orderId", fmt::format("{}-{}", sym, close)},
                            {"closedPnl", "1"}, {"createdTime", std::to_string(close + 5)}});
}

// Two years of the 50 symbols' round trips; answers the records' times.
std::vector<std::int64_t> add_bybit_history(test::FakeAccount& account) {
  std::vector<std::int64_t> closes;
  for (int i = 0; i < kSymbols; ++i)
    for (auto [open, close] : round_trips(i)) {
      add_bybit_round_trip(account, i, open, close);
      closes.push_back(close + 5);
    }
  return closes;
}

void BM_SyncBybitTwoYears(benchmark::State& bench) {
  Setup s("bybit");
  const auto closes = add_bybit_history(s.account);
  // Each window needs one request per 100 elements, and at least one; the
  // position list (no position open) one more.
  std::size_t fewest = 1;
  for (auto [from, to] : windows(kStart, kEnd, sync::kBybitWindowMs)) {
    std::size_t in_window = 0;
    for (auto t : closes) in_window += t >= from && t <= to;
    fewest += std::max<std::size_t>(1, (in_window + 99) / 100);
    fewest += kSymbols;  // every symbol's executions fit one page per window
  }
  sync::BybitSyncOptions options;
  options.http = net::client_options(s.app.settings());
  measure(
      bench, s, fewest,
      [&] {
        // Every call a first sync: from an empty journal, the whole range.
        auto db = s.state->db.lock();
        db->exec("DELETE FROM fills; DELETE FROM trades;");
      },
      [&] { return sync::sync_bybit(s.app, *s.state, kStart, kEnd, options); });
}
BENCHMARK(BM_SyncBybitTwoYears)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The page asks from two years back every time. After a sync a day before
// the end, one round trip more: the repeat sync against a full one of the
// same account, and its journal against a full rebuild's.
void BM_SyncBybitRepeat(benchmark::State& bench) {
  Setup s("bybit");
  add_bybit_history(s.account);
  sync::BybitSyncOptions options;
  options.http = net::client_options(s.app.settings());
  auto sync_to = [&](std::int64_t end) {
    return test::run_async([&] { return sync::sync_bybit(s.app, *s.state, kStart, end, options); }, std::chrono::minutes(5));
  };
  auto load = [&] {
    auto db = s.state->db.lock();
    return storage::load_trades(*db);
  };
  auto replace = [&](const std::vector<storage::RawTrade>& trades) {
    auto db = s.state->db.lock();
    db->exec("DELETE FROM fills; DELETE FROM trades;");
    for (const auto& t : trades) storage::save_trade_db(*db, t);
  };
  // The journal as the last sync left it.
  if (auto r = sync_to(kEnd - kDay / 2); !r.ok) {
    bench.SkipWithError(r.error.c_str());
    return;
  }
  const auto before = load();
  add_bybit_round_trip(s.account, 7, kEnd - 10 * 3'600'000, kEnd - 9 * 3'600'000);

  std::size_t full_requests = 0;
  std::vector<storage::RawTrade> rebuilt;
  {
    replace({});
    s.fake.clear_log();
    if (auto r = sync_to(kEnd); !r.ok) {
      bench.SkipWithError(r.error.c_str());
      return;
    }
    full_requests = s.fake.requests().size();
    rebuilt = load();
  }
  // No fewest: where the repeat starts follows from the journal.
  measure(
      bench, s, 0, [&] { replace(before); },
      [&] { return sync::sync_bybit(s.app, *s.state, kStart, kEnd, options); });
  const bool identical = sync::fixture::comparable(load()) == sync::fixture::comparable(rebuilt);
  if (!identical) bench.SkipWithError("the repeat sync's journal differs from a full rebuild's");
  bench.counters["full_requests"] = static_cast<double>(full_requests);
  bench.counters["share_pct"] = 100.0 * bench.counters["requests"] / static_cast<double>(full_requests);
  bench.counters["identical"] = identical ? 1 : 0;
  bench.counters["journal"] = static_cast<double>(rebuilt.size());
}
BENCHMARK(BM_SyncBybitRepeat)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
