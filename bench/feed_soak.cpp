// A long run of the Binance spot feed: 500 symbols streaming from the fake
// stream server on 127.0.0.1 into run_spot_ws, chart klines emitted to a
// counting application, one-minute klines through the signal engine, with
// the resident memory sampled as it goes. Not a test: run it by hand.
//   bench_feed_soak [seconds=600] [messages per second=2000]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_streams.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "market/binance_feeds.hpp"
#include "storage/database.hpp"

namespace {

using namespace pellomar;

// Counts events instead of keeping them, so its own memory stays flat.
class CountingApp final : public AppHandle {
 public:
  // The config is built once at construction and the settings start default-constructed.
  const config::AppConfig& config() const override { return config_; }
  const config::Settings& settings() const override { return settings_; }
  // Any caller that asks for a data folder gets this error.
  Result<std::filesystem::path> app_data_dir() const override { return Error{"no data folder"}; }
  // Windows count as shown, yet none is ever returned.
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  bool window_shown(std::string_view) override { return true; }
  // Every bot_kline_update counts as a chart event and any other event name counts as a signal.
  // Relaxed ordering is enough, since the counts only feed the printed report and guard no other
  // data.
  void emit(std::string_view event, const nlohmann::json&) override {
    (event == "bot_kline_update" ? klines : signals).fetch_add(1, std::memory_order_relaxed);
  }
  // The callback is dropped without running, so nothing posted to the main thread ever executes.
  void run_on_main(std::function<void()>, int) override {}
  AppState* state() override { return state_.get(); }
  void manage(std::shared_ptr<AppState> s) override { state_ = std::move(s); }
  Runtime& runtime() override { return runtime_; }

  // Kept public so main can point settings_.binance_spot_ws at the fake before the feed starts.
  config::AppConfig config_ = config::build_app_config();
  config::Settings settings_;
  // Atomic because emit runs on runtime threads while main reads the counts for each report.
  std::atomic<long> klines{0}, signals{0};

 private:
  std::shared_ptr<AppState> state_;
  Runtime runtime_{2, 1};
};

// /proc/self/statm gives total pages and then resident pages. Resident pages are turned into KiB
// by the page size over 1024: with 4096-byte pages, 25,000 pages come to 100,000 KiB. If the file
// cannot be read, both values stay 0 and the result is 0.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number. With 0 seconds the loop ends at once; with rate 0
  // nothing is sent.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 2000;
  constexpr int kSymbols = 500;

  test::TempDir dir;
  CountingApp app;
  app.manage(std::make_shared<AppState>(test::must(storage::init_db(dir / "diary.db"))));
  test::FakeStreamServer streams;
  app.settings_.binance_spot_ws = streams.ws_base_url();

  market::FeedInputs in;
  in.app = &app;
  for (int i = 0; i < kSymbols; ++i) in.symbols.push_back("SYM" + std::to_string(i) + "USDT");
  in.db_path = dir / "diary.db";
  in.chart_tf = "1h";
  in.params = {0.3, 0.3, 5, 0.8};
  in.timings.read_timeout = std::chrono::seconds(120);
  // The future tells at the end whether run_spot_ws has returned.
  auto feed = boost::asio::co_spawn(app.runtime().executor(), market::run_spot_ws(in), boost::asio::use_future);
  // Up to 10 s for the feed's one connection; without it the run ends with status 1 before
  // anything is sent.
  if (!streams.wait_connections(1, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the feed did not connect\n");
    return 1;
  }

  std::printf("symbols=%d rate=%d msg/s duration=%d s\n", kSymbols, rate, seconds);
  std::printf("%8s %12s %12s %10s %10s %10s\n", "t (s)", "sent", "chart evts", "signals", "backlog", "RSS KiB");
  const auto start = std::chrono::steady_clock::now();
  long sent = 0;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  std::vector<double> price(kSymbols, 100.0);
  int next_report = 0;
  const std::int64_t wall_open = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= seconds) break;
    // Keep to the rate, 10 ms at a time; never let the fake's queue run away.
    const long due = static_cast<long>(elapsed * rate);
    // due is the message count the rate allows so far: 2.5 s at 2000/s gives 5000. The loop sends
    // in bursts up to due, but stops while the fake holds 20,000 or more unsent messages, so sent
    // may trail due and catch up later.
    while (sent < due && streams.backlog() < 20'000) {
      // Symbols take turns: message n goes to symbol n % 500.
      const int s = static_cast<int>(sent % kSymbols);
      // xorshift64 steps, so each run sends the same price sequence.
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      double& p = price[s];
      // seed % 2001 − 1000 lies in −1000..1000, so one step moves the price by at most 0.02%, and
      // the result is clamped to 99.7..100.3. For example, 1500 gives +500 × 2e-7 = 1e-4, taking
      // 100.0 to 100.01.
      p = std::min(std::max(p * (1.0 + (static_cast<double>(seed % 2001) - 1000.0) * 2e-7), 99.7), 100.3);
      // The wall-clock open time plus steady elapsed time, floored to the minute:
      // 1,700,000,059,999 ms becomes 1,700,000,040,000. Times therefore only move forward during
      // the run, even if the system clock is changed.
      const std::int64_t minute = (wall_open + static_cast<std::int64_t>(elapsed * 1000)) / 60'000 * 60'000;
      // One message in ten is the chart timeframe, the rest the running minute.
      const bool chart = sent % 10 == 0;
      streams.send_text(test::binance_kline_message(in.symbols[s], chart ? "1h" : "1m",
                                                    chart ? minute / 3'600'000 * 3'600'000 : minute, p, p * 1.0001,
                                                    p * 0.9999, p, 1000.0));
      ++sent;
    }
    // The first report is at 0 s, then every 30 s for runs of 120 s or longer, or every 5 s
    // otherwise.
    if (elapsed >= next_report) {
      std::printf("%8d %12ld %12ld %10ld %10zu %10ld\n", next_report, sent, app.klines.load(), app.signals.load(),
                  streams.backlog(), rss_kib());
      std::fflush(stdout);
      next_report += seconds >= 120 ? 30 : 5;
    }
    // The pacing loop wakes every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  streams.close();
  // After the streams close, the program waits up to 30 s for run_spot_ws to return; if it has
  // not, it prints "no" and exits with status 1.
  const bool ended = feed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  std::printf("end: sent=%ld chart events=%ld signals=%ld feed ended=%s RSS=%ld KiB\n", sent, app.klines.load(),
              app.signals.load(), ended ? "yes" : "no", rss_kib());
  // The runtime is stopped explicitly while the fake server, the app and the temporary folder
  // still exist.
  app.runtime().stop();
  return ended ? 0 : 1;
}
