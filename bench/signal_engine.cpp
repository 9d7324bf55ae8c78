// The signal engine on a stream of one-minute klines for 500 symbols, with
// the parameters of a fresh bot_params row and quiet prices, so that no signal
// is raised: every call takes the full path of gate, momentum test, range
// test and history merge, and never touches the database.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cpp/support/fake_app.hpp"
#include "host/app_state.hpp"
#include "market/signal_engine.hpp"

namespace {

using namespace pellomar;

constexpr std::int64_t kOpen = 1'699'999'980'000;
constexpr std::int64_t kMinute = 60'000;

struct Stream {
  explicit Stream(int symbols, int updates_per_minute) : per_minute(updates_per_minute) {
    for (int i = 0; i < symbols; ++i) names.push_back("SYM" + std::to_string(i) + "USDT");
    price.assign(symbols, 100.0);
  }

  // The next kline: each symbol in turn, `per_minute` updates of its running
  // minute, then the next minute. Prices wander by at most 0.02 % a step.
  std::pair<const std::string*, SimpleCandle> next() {
    const auto s = static_cast<std::size_t>(index % names.size());
    const std::int64_t round = index / static_cast<std::int64_t>(names.size());
    ++index;
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    const double step = (static_cast<double>(seed % 2001) - 1000.0) * 2e-7;
    double& p = price[s];
    p = std::min(std::max(p * (1.0 + step), 99.7), 100.3);
    const std::int64_t minute = round / per_minute;
    return {&names[s], SimpleCandle{kOpen + minute * kMinute, p, p * 1.0001, p * 0.9999, p, 1000.0}};
  }

  std::vector<std::string> names;
  std::vector<double> price;
  int per_minute;
  std::int64_t index = 0;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
};

void BM_ProcessKlineUpdate_500Symbols(benchmark::State& state) {
  test::FakeApp app({}, 1);
  app.manage(std::make_shared<AppState>(platform::Db()));
  platform::ManualClock clock(1'700'000'000'000);
  const market::SignalParams params{.accel_pct = 0.3, .delta_pct = 0.3, .accel_lookback = 5, .range_min_pct = 0.8};
  const std::filesystem::path db_path = "/nonexistent/diary.db";
  Stream stream(500, static_cast<int>(state.range(0)));

  // Fill every history to its 50 candles first.
  while (stream.index < 500LL * 51 * state.range(0)) {
    auto [symbol, candle] = stream.next();
    market::process_kline_update(*symbol, candle, false, params, app, db_path, clock);
  }

  for (auto _ : state) {
    auto [symbol, candle] = stream.next();
    clock.advance(1);
    market::process_kline_update(*symbol, candle, false, params, app, db_path, clock);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["signals"] = static_cast<double>(app.events().size());
}
// Updates of the running minute per symbol before the minute turns.
BENCHMARK(BM_ProcessKlineUpdate_500Symbols)->Arg(1)->Arg(30);

}  // namespace

BENCHMARK_MAIN();
