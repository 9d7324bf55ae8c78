// Binance kline messages through to the signal engine: the text of a combined
// stream message, its parsing, the timeframe sort and the engine call, for
// 500 symbols with quiet prices (no signal raised). `/inline` feeds the
// messages straight into the feed's handler; `/loopback` sends them from the
// fake stream server over a real WebSocket on 127.0.0.1 into run_spot_ws.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cpp/support/fake_app.hpp"
#include "fakes/fake_streams.hpp"
#include "host/app_state.hpp"
#include "market/binance_feeds.hpp"
#include "market/kline_feeds.hpp"
#include "market/kline_message.hpp"

namespace {

using namespace pellomar;

constexpr int kSymbols = 500;
constexpr std::int64_t kOpen = 1'699'999'980'000;

std::string symbol_name(int i) { return "SYM" + std::to_string(i) + "USDT"; }

// Messages of the running minute of every symbol, prices in a 0.6 % band.
std::vector<std::string> messages(int rounds) {
  std::vector<std::string> out;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  std::vector<double> price(kSymbols, 100.0);
  for (int r = 0; r < rounds; ++r)
    for (int s = 0; s < kSymbols; ++s) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      double& p = price[s];
      p = std::min(std::max(p * (1.0 + (static_cast<double>(seed % 2001) - 1000.0) * 2e-7), 99.7), 100.3);
      out.push_back(test::binance_kline_message(symbol_name(s), "1m", kOpen + (r / 30) * 60'000, p, p * 1.0001,
                                                p * 0.9999, p, 1000.0 + r));
    }
  return out;
}

market::FeedInputs inputs(test::FakeApp& app, const platform::Clock& clock) {
  market::FeedInputs in;
  in.app = &app;
  for (int i = 0; i < kSymbols; ++i) in.symbols.push_back(symbol_name(i));
  in.db_path = "/nonexistent/diary.db";
  in.chart_tf = "15m";
  in.params = {0.3, 0.3, 5, 0.8};
  in.clock = &clock;
  return in;
}

void BM_BinanceMessageToEngine_Inline(benchmark::State& state) {
  test::FakeApp app({}, 1);
  app.manage(std::make_shared<AppState>(platform::Db()));
  platform::ManualClock clock(1'700'000'000'000);
  auto in = inputs(app, clock);
  const auto texts = messages(60);
  std::size_t i = 0;
  for (auto _ : state) {
    auto kline = market::parse_binance_stream_message(texts[i]);
    const bool chart = kline->interval == in.chart_tf;
    market::deliver_kline(in, *kline, chart, kline->interval == in.signal_tf, chart && market::page_visible(app));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceMessageToEngine_Inline);

void BM_BinanceMessageToEngine_Loopback(benchmark::State& state) {
  test::FakeApp app({}, 2);
  auto app_state = std::make_shared<AppState>(platform::Db());
  app.manage(app_state);
  test::FakeStreamServer streams;
  app.settings_.binance_spot_ws = streams.ws_base_url();
  platform::ManualClock clock(1'700'000'000'000);
  const auto texts = messages(static_cast<int>(state.range(0)) / kSymbols);
  for (auto _ : state) {
    state.PauseTiming();
    app_state->candle_history.lock()->clear();
    // Counted before the feed starts: on a busy core it may connect before
    // the next line runs.
    const std::size_t connected = streams.targets().size();
    auto feed = boost::asio::co_spawn(app.runtime().executor(), market::run_spot_ws(inputs(app, clock)),
                                      boost::asio::use_future);
    if (!streams.wait_connections(connected + 1)) {
      state.SkipWithError("the feed did not connect");
      break;
    }
    state.ResumeTiming();
    for (const auto& t : texts) streams.send_text(t);
    streams.close();  // the feed ends after the last message
    feed.wait();
    // Every message must have reached the engine, the last one included.
    state.PauseTiming();
    {
      auto h = app_state->candle_history.lock();
      auto it = h->find(symbol_name(kSymbols - 1));
      const double last = texts.size() / kSymbols - 1 + 1000.0;
      if (it == h->end() || it->second.back().volume != last) {
        state.SkipWithError("messages were lost");
        break;
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_BinanceMessageToEngine_Loopback)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
