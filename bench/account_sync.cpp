// Two-year account synchronisations of 50 symbols against the loopback fake
// exchange, with the Binance pause at 0: the time of a whole call, and its
// requests against the fewest that the fetch windows allow; a repeat Bybit
// sync after one new round trip, its requests against a full sync's, its
// journal against a full rebuild's; and a large Binance account's first and
// repeat sync against the fake with Binance's weight limit, paced by its
// used-weight header, on a clock where the pace's waits pass at once (the
// time reported is what the user would wait), with the Binance pause at 0
// and at its 300 ms side by side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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
#include "sync/request_pace.hpp"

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
  platform::ManualClock listed_at(kEnd);  // the positions are read at the end asked for
  options.clock = &listed_at;
  options.wait = sync::fixture::pass_time(listed_at);  // the pace's waits pass at once: this times the work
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

// Real time since it was made, plus every wait the pace asked for, which
// passes at once: the sync's time as a user would live it, measured without
// waiting it out.
class PacedClock final : public platform::Clock {
 public:
  explicit PacedClock(std::int64_t start) : start_(start), began_(std::chrono::steady_clock::now()) {}
  std::int64_t now_ms() const override {
    return start_ + waited_.load() +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began_).count();
  }
  sync::WaitMs waits() {
    return [this](long long ms) -> boost::asio::awaitable<void> {
      waited_ += ms;
      co_return;
    };
  }

 private:
  std::int64_t start_;
  std::chrono::steady_clock::time_point began_;
  std::atomic<std::int64_t> waited_{0};
};

// 60 symbols, 20,000 fills in the month before the end (a round trip every
// 4.3 hours on each), each symbol also holding a position opened 150 days
// ago: the first sync reads the month, then every symbol back to its
// opening; the repeat sync, a day later, after one more round trip. The
// argument is the pause before every request, in ms, waited on the clock.
void BM_SyncBinanceLargeAccountPaced(benchmark::State& bench) {
  constexpr int kLargeSymbols = 60;
  constexpr int kFillsPerSymbol = 20'000 / kLargeSymbols / 2 * 2;
  for (auto _ : bench) {
    bench.PauseTiming();
    Setup s("binance");
    PacedClock clock(kEnd);
    s.account.limit_binance_weight(clock, sync::kBinanceWeightPerMinute);
    std::int64_t id = 1;
    std::vector<json> held;
    auto fill = [&](int sym, const char* side, std::int64_t t, const char* realised) {
      return json{{"symbol", symbol(sym)}, {"id", id++},         {"orderId", id},          {"side", side},
                  {"price", "100"},        {"qty", "1"},          {"commission", "0.02"},   {"positionSide", "BOTH"},
                  {"time", t},             {"realizedPnl", realised}};
    };
    for (int i = 0; i < kLargeSymbols; ++i) {
      s.account.add_binance_fill(fill(i, "BUY", kEnd - 150 * kDay + i * 60'000, "0"));
      const std::int64_t step = 30 * kDay / (kFillsPerSymbol / 2 + 1);
      for (int k = 0; k < kFillsPerSymbol / 2; ++k) {
        const std::int64_t t = kEnd - 30 * kDay + k * step + i * 1000;
        s.account.add_binance_fill(fill(i, "BUY", t, "0"));
        s.account.add_binance_fill(fill(i, "SELL", t + step / 2, "1"));
        s.account.add_binance_income({{"symbol", symbol(i)}, {"incomeType", "REALIZED_PNL"}, {"income", "1"},
                                      {"time", t + step / 2}, {"tranId", id}});
      }
      held.push_back({{"symbol", symbol(i)}, {"positionSide", "BOTH"}, {"positionAmt", "1"}, {"entryPrice", "100"}});
    }
    s.account.set_binance_positions(held);
    sync::BinanceSyncOptions options;
    options.pause_ms = bench.range(0);
    options.http = net::client_options(s.app.settings());
    options.clock = &clock;
    options.wait = clock.waits();
    auto run = [&](std::int64_t end, const char* prefix) {
      s.fake.clear_log();
      const std::int64_t from = clock.now_ms();
      const auto began = std::chrono::steady_clock::now();
      bench.ResumeTiming();
      auto r = test::run_async([&] { return sync::sync_binance(s.app, *s.state, 0, end, options); },
                               std::chrono::minutes(10));
      bench.PauseTiming();
      if (!r.ok) bench.SkipWithError(r.error.c_str());
      const double real_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const double paced_s = static_cast<double>(clock.now_ms() - from) / 1000.0;
      const auto requests = s.fake.requests().size();
      bench.counters[std::string(prefix) + "_requests"] = static_cast<double>(requests);
      bench.counters[std::string(prefix) + "_paced_s"] = paced_s;
      bench.counters[std::string(prefix) + "_cpu_s"] = real_s;
      // What the 300 ms pause before every request cost before the pace.
      bench.counters[std::string(prefix) + "_old_pause_s"] = static_cast<double>(requests) * 0.3 + real_s;
    };
    run(kEnd, "first");
    bench.counters["first_peak_weight_min"] = static_cast<double>(s.account.binance_peak_weight());
    // A day later, one more round trip.
    s.account.add_binance_fill(fill(0, "BUY", kEnd + 3'600'000, "0"));
    s.account.add_binance_fill(fill(0, "SELL", kEnd + 7'200'000, "1"));
    s.account.add_binance_income({{"symbol", symbol(0)}, {"incomeType", "REALIZED_PNL"}, {"income", "1"},
                                  {"time", kEnd + 7'200'000}, {"tranId", id}});
    run(kEnd + kDay, "repeat");
    bench.counters["peak_weight_min"] = static_cast<double>(s.account.binance_peak_weight());
    bench.counters["refused"] = static_cast<double>(s.account.limited_count());
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_SyncBinanceLargeAccountPaced)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
