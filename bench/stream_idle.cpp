// The back-end's CPU while a healthy stream is quiet, with and without the
// heartbeat: the Binance spot feed on the fake stream server (127.0.0.1, in
// this process, so its share is in every figure alike), a few messages a
// second or none, the process's CPU time over each run. Not a test: run it
// by hand.
//   bench_stream_idle [seconds per run=30] [messages per second=2]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_streams.hpp"
#include "host/app_state.hpp"
#include "market/binance_feeds.hpp"
#include "storage/database.hpp"

namespace {

using namespace pellomar;
using namespace std::chrono_literals;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 2;
  test::TempDir dir;
  test::FakeApp app;  // a few hundred events a run: keeping them costs nothing
  app.manage(std::make_shared<AppState>(test::must(storage::init_db(dir / "diary.db"))));
  test::FakeStreamServer streams;
  app.settings_.binance_spot_ws = streams.ws_base_url();
  std::printf("quiet stream: 100 symbols, %d msg/s, %d s a run\n", rate, seconds);
  std::printf("%-12s %10s %10s\n", "heartbeat", "CPU s", "CPU %");
  const std::chrono::milliseconds beats[] = {0ms, 10'000ms, 1'000ms};
  std::size_t runs = 0;
  for (auto beat : beats) {
    // Each run a first stream: a reconnect would first catch up over REST.
    app.state()->candle_history.lock()->clear();
    market::FeedInputs in;
    in.app = &app;
    for (int i = 0; i < 100; ++i) in.symbols.push_back("SYM" + std::to_string(i) + "USDT");
    in.db_path = dir / "diary.db";
    in.chart_tf = "1h";
    in.params = {0.3, 0.3, 5, 0.8};
    in.timings.heartbeat = beat;
    in.timings.healthy_run = 0ms;
    auto feed = boost::asio::co_spawn(app.runtime().executor(), market::run_spot_ws(in), boost::asio::use_future);
    if (!streams.wait_connections(++runs, 10s)) {
      std::fprintf(stderr, "the feed did not connect\n");
      return 1;
    }
    const double cpu0 = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    for (;;) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= seconds) break;
      while (sent < static_cast<long>(elapsed * rate)) {
        streams.send_text(test::binance_kline_message(in.symbols[sent % 100], "1m", 1'700'000'040'000, 100, 100.1,
                                                      99.9, 100, 1000));
        ++sent;
      }
      std::this_thread::sleep_for(10ms);
    }
    const double cpu = cpu_seconds() - cpu0;
    std::printf("%-12s %10.3f %10.3f\n", beat.count() ? (std::to_string(beat.count() / 1000) + " s").c_str() : "off", cpu,
                cpu / seconds * 100.0);
    std::fflush(stdout);
    streams.close();
    if (feed.wait_for(10s) != std::future_status::ready) return 1;
    streams.wait_open(0);
  }
  app.runtime().stop();
  return 0;
}
