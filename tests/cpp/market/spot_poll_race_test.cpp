// The Binance spot stream and the futures poll that covers for it, raced
// through loopback proxies over many generated sequences (seeded): stream
// stalls, resets and blocked ports, REST refused or hanging, poll replies and
// catch-up replies held back until the other source has moved on, reconnects.
// What the trader must see, worked out from the exchange's own state and not
// from the feeds' logic:
// - no price, on the chart or in the engine, ever goes back to an older state
//   of its candle, and every minute kept is a state the exchange had;
// - after every recovery the engine's minutes are the exchange's (no hole, no
//   partial minute, no duplicate) and the chart's last candle is the running one;
// - the status is "degraded" while the stream is down and REST carries its
//   coins, "unreachable" while nothing delivers, never "connected" while the
//   stream's path is broken once that has been seen, and "connected" again
//   once the path is whole.
// PELLOMAR_RACE_SEEDS and PELLOMAR_RACE_FIRST_SEED choose the cases.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cpp/market/market_model.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/must.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/fake_streams.hpp"
#include "fakes/fault_proxy.hpp"
#include "host/app_state.hpp"
#include "market/binance_feeds.hpp"
#include "market/feed_health.hpp"
#include "storage/database.hpp"

namespace pellomar::test::spot_race {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Mode = FaultProxy::Mode;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kChartMs = 5 * kMinuteMs;
const std::vector<std::string> kSpotCoins{"BTCUSDT", "ETHUSDT"};
const std::string kOwnCoin = "AAAUSDT";  // no spot market: polled all the time

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// The model adds one unit of volume (1000) for every second of a candle, so
// a candle's volume tells which moment of the exchange it shows.
std::int64_t shown_moment(std::int64_t open_ms, double volume) {
  return open_ms + (static_cast<std::int64_t>(volume / 1000) - 1) * 1000;
}

// Holds back the answer of the next request `wanted` picks: the exchange
// answers as it stands when the request arrives, the answer reaches the
// program when the test releases it (a slow path, not a slow exchange).
class ReplyGate {
 public:
  ~ReplyGate() { release(); }
  void arm(std::function<bool(const FakeRequest&)> wanted) {
    std::lock_guard lock(mutex_);
    wanted_ = std::move(wanted);
    held_ = released_ = false;
  }
  Handler wrap(Handler answer) {
    return [this, answer = std::move(answer)](const FakeRequest& r) {
      FakeResponse reply = answer(r);
      std::unique_lock lock(mutex_);
      if (wanted_ && wanted_(r)) {
        wanted_ = nullptr;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      return reply;
    };
  }
  bool wait_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    wanted_ = nullptr;
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool(const FakeRequest&)> wanted_;
  bool held_ = false;
  bool released_ = true;
};

enum class Fault {
  StreamStall,    // the stream's path passes nothing, new connections hang
  StreamBlocked,  // the stream reset and its port refused
  StreamReset,    // the stream reset, the port open: a quick reconnect
  NetworkDown,    // the stream and REST reset and refused
  RestDown,       // REST refused, the stream whole
  RestStall,      // REST hangs, the stream whole
  LatePoll,       // a poll reply for a stream coin held until the stream is back and has delivered
  LateCatchUp,    // the stream's catch-up reply held while the poll delivers newer prices
};
constexpr int kFaults = 8;
constexpr const char* kFaultNames[kFaults] = {"stream stalled", "stream blocked", "stream reset", "network down",
                                              "REST refused", "REST hanging", "late poll reply",
                                              "late catch-up reply"};

// One generated case: its own database, application, fakes and proxies.
class RaceCase {
 public:
  explicit RaceCase(std::uint64_t seed)
      : random_(static_cast<std::mt19937::result_type>(seed)),
        db_path_(dir_ / "diary.db"),
        app_(dir_.path()),
        clock_(1'700'000'007'000 + static_cast<std::int64_t>(seed % 50) * 1'000),
        market_(clock_),
        futures_(FakeExchange::Tls::None),
        spot_(FakeExchange::Tls::None),
        stream_path_(streams_.port()),
        futures_path_(futures_.port()),
        spot_path_(spot_.port()),
        health_(app_, clock_) {
    state_ = std::make_shared<AppState>(must(storage::init_db(db_path_)));
    app_.manage(state_);
    state_->window_active = true;
    futures_.route("/fapi/v1/klines", futures_gate_.wrap(market_.binance_klines()));
    spot_.route("/api/v3/klines", spot_gate_.wrap(market_.binance_klines()));
    app_.settings_.binance_futures_rest = futures_path_.http_base();
    app_.settings_.binance_spot_rest = spot_path_.http_base();
    app_.settings_.binance_spot_ws = stream_path_.ws_base();
    own_coin_ = random_() % 4 != 0;
  }
  ~RaceCase() {
    futures_gate_.release();
    spot_gate_.release();
    stream_path_.set_mode(Mode::Pass);
    *state_->scanner_restart.lock() = true;
    if (race_.valid()) race_.wait_for(10s);
    app_.runtime().stop();
  }

  // The failures of the case, empty when every invariant held.
  std::string run() {
    start_race();
    if (!settle([&] { return status() == "connected" && all_match(); }))
      return "never connected at the start: " + status() + "\n" + mismatch();
    const int phases = 3 + static_cast<int>(random_() % 4);
    for (int p = 0; p < phases && failures_.empty(); ++p) {
      const auto fault = static_cast<Fault>(random_() % kFaults);
      phase_ = fmt::format("phase {} ({}): {}", p, own_coin_ ? "with a polled coin" : "stream coins only",
                           kFaultNames[static_cast<int>(fault)]);
      inflict(fault);
      if (!failures_.empty()) break;
      heal();
    }
    check_chart();
    return failures_;
  }

 private:
  void start_race() {
    auto in = [&](std::vector<std::string> symbols) {
      market::FeedInputs i;
      i.app = &app_;
      i.symbols = std::move(symbols);
      i.db_path = db_path_;
      i.chart_tf = "5m";
      i.params = {0.3, 0.3, 5, 0.8};
      i.timings.read_timeout = 300ms;
      i.timings.heartbeat = 60ms;
      i.timings.connect_timeout = 300ms;
      i.timings.catch_up_retry = 5'000ms;  // of the exchange's time
      i.timings.healthy_run = 0ms;
      i.timings.poll_pause_active = 20ms;
      i.timings.poll_pause_inactive = 20ms;
      // Long enough for a held reply to outlast the stream's reconnect.
      i.timings.request_timeout = 400ms;
      i.clock = &clock_;
      i.health = &health_;
      i.retry = market::Backoff{50ms, 200ms};
      return i;
    };
    race_ = boost::asio::co_spawn(
        app_.runtime().executor(),
        market::run_binance_race(in(kSpotCoins), in(own_coin_ ? std::vector<std::string>{kOwnCoin}
                                                              : std::vector<std::string>{})),
        boost::asio::use_future);
  }

  std::vector<std::string> coins() const {
    auto all = kSpotCoins;
    if (own_coin_) all.push_back(kOwnCoin);
    return all;
  }

  // The exchange's time moves by `step`; its stream sends what Binance
  // sends: the minute that ended, final, then each coin's running minute and
  // running chart candle.
  void tick(std::int64_t step) {
    const std::int64_t before = clock_.now_ms();
    clock_.advance(step);
    const std::int64_t now = clock_.now_ms();
    for (const auto& coin : kSpotCoins) {
      if (before / kMinuteMs != now / kMinuteMs) {
        const std::int64_t closed = (now / kMinuteMs - 1) * kMinuteMs;
        const auto c = MarketModel::candle(coin, closed, kMinuteMs, closed + kMinuteMs - 1);
        streams_.send_text(binance_kline_message(coin, "1m", c.time, c.open, c.high, c.low, c.close, c.volume, true));
      }
      const auto m = market_.running(coin);
      streams_.send_text(binance_kline_message(coin, "1m", m.time, m.open, m.high, m.low, m.close, m.volume));
      const auto c = market_.running(coin, kChartMs);
      streams_.send_text(binance_kline_message(coin, "5m", c.time, c.open, c.high, c.low, c.close, c.volume));
    }
    sample();
  }

  // Ticks the exchange's time a second at a time until `pred` holds, giving
  // the feeds a moment after each tick.
  bool settle(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (pred()) return true;
    while (std::chrono::steady_clock::now() < until) {
      tick(1'000);
      if (wait_for(pred, 60ms)) return true;
    }
    return false;
  }
  // Waits, the exchange's time standing still.
  template <class Pred>
  static bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(4ms);
    }
    return pred();
  }

  std::string status() { return state_->scanner_status.lock()->state; }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : app_.events())
      if (e.name == "bot_scanner_status") out.push_back(e.payload["state"].get<std::string>());
    return out;
  }

  std::vector<SimpleCandle> history(const std::string& coin) {
    auto h = state_->candle_history.lock();
    auto it = h->find(coin);
    return it == h->end() ? std::vector<SimpleCandle>{} : it->second;
  }

  void fail(const std::string& what) {
    if (failures_.empty()) failures_ = phase_ + ": " + what;
  }

  // Every minute the engine keeps is a state its candle had on the exchange,
  // none older than the state it had kept before, oldest first, each once.
  void sample() {
    for (const auto& coin : coins()) {
      const auto kept = history(coin);
      auto& seen = engine_seen_[coin];
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& c = kept[i];
        if (i > 0 && kept[i - 1].time >= c.time)
          fail(fmt::format("{} minutes out of order or doubled at {}", coin, c.time));
        const std::int64_t moment = shown_moment(c.time, c.volume);
        const auto truth = MarketModel::candle(coin, c.time, kMinuteMs, moment);
        if (MarketModel::describe({c}) != MarketModel::describe({truth}))
          fail(fmt::format("{} minute {} is no state the exchange had:\n{}{}", coin, c.time,
                           MarketModel::describe({c}), MarketModel::describe({truth})));
        auto [at, fresh] = seen.emplace(c.time, moment);
        if (!fresh && moment < at->second)
          fail(fmt::format("{} minute {} went back from the exchange's {} to {}", coin, c.time, at->second, moment));
        at->second = std::max(at->second, moment);
      }
    }
  }

  // The chart: every update of a candle shows the exchange at a moment no
  // earlier than the update before it.
  void check_chart() {
    std::map<std::string, std::map<std::int64_t, std::int64_t>> shown;
    std::size_t n = 0;
    for (const auto& e : app_.events()) {
      if (e.name != "bot_kline_update") continue;
      ++n;
      const std::string coin = e.payload["symbol"];
      const std::int64_t open = e.payload["time"].get<std::int64_t>() * 1000;
      const std::int64_t moment = shown_moment(open, e.payload["volume"].get<double>());
      auto [at, fresh] = shown[coin].emplace(open, moment);
      if (!fresh && moment < at->second) {
        fail(fmt::format("chart {} candle {} went back from the exchange's {} to {} (update {})", coin, open,
                         at->second, moment, n));
        return;
      }
      at->second = moment;
    }
  }

  bool matches(const std::string& coin, const std::vector<EmittedEvent>& sent) {
    const auto kept = history(coin);
    if (kept.empty()) return false;
    if (MarketModel::describe(kept) != MarketModel::describe(market_.candles(coin, kMinuteMs, kept.front().time, 50)))
      return false;
    if (kept.back().time != market_.running(coin).time) return false;
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->name == "bot_kline_update" && it->payload["symbol"] == coin) {
        const auto c = market_.running(coin, kChartMs);
        return it->payload == json{{"close", c.close}, {"high", c.high}, {"low", c.low}, {"open", c.open},
                                   {"symbol", coin}, {"time", c.time / 1000}, {"volume", c.volume}};
      }
    return false;
  }
  bool all_match() {
    const auto sent = app_.events();
    for (const auto& coin : coins())
      if (!matches(coin, sent)) return false;
    return true;
  }
  std::string mismatch() {
    std::string out;
    const auto sent = app_.events();
    for (const auto& coin : coins()) {
      const auto kept = history(coin);
      if (matches(coin, sent)) continue;
      out += coin + " have:\n" + MarketModel::describe(kept) + "want:\n" +
             (kept.empty() ? std::string() : MarketModel::describe(market_.candles(coin, kMinuteMs, kept.front().time, 50)));
    }
    return out;
  }

  // The newest price of every stream coin shows the exchange now.
  bool stream_coins_fresh() {
    for (const auto& coin : kSpotCoins) {
      const auto kept = history(coin);
      if (kept.empty() || kept.back().time != market_.running(coin).time ||
          shown_moment(kept.back().time, kept.back().volume) != clock_.now_ms() / 1000 * 1000)
        return false;
    }
    return true;
  }

  // What the status must come to while the paths stand as they are.
  std::string expected(bool stream_whole, bool rest_whole) const {
    if (own_coin_ && !rest_whole) return "unreachable";
    if (stream_whole) return "connected";
    return rest_whole ? "degraded" : "unreachable";
  }

  // Breaks the paths, lets the exchange run on while they are broken, and
  // checks what the status says meanwhile against the paths' true state.
  void inflict(Fault fault) {
    const std::size_t said_before = statuses().size();
    bool stream_whole = false, rest_whole = true;
    switch (fault) {
      case Fault::StreamStall:
      case Fault::LatePoll: stream_path_.set_mode(Mode::Stall); break;
      case Fault::StreamBlocked:
      case Fault::LateCatchUp:
        stream_path_.set_mode(Mode::Refuse);
        stream_path_.reset_all();
        break;
      case Fault::StreamReset:
        stream_path_.reset_all();
        stream_whole = true;
        break;
      case Fault::NetworkDown:
        stream_path_.set_mode(Mode::Refuse);
        futures_path_.set_mode(Mode::Refuse);
        spot_path_.set_mode(Mode::Refuse);
        stream_path_.reset_all();
        futures_path_.reset_all();
        spot_path_.reset_all();
        rest_whole = false;
        break;
      case Fault::RestDown:
        futures_path_.set_mode(Mode::Refuse);
        spot_path_.set_mode(Mode::Refuse);
        futures_path_.reset_all();
        spot_path_.reset_all();
        stream_whole = true;
        rest_whole = false;
        break;
      case Fault::RestStall:
        futures_path_.set_mode(Mode::Stall);
        spot_path_.set_mode(Mode::Stall);
        stream_whole = true;
        rest_whole = false;
        break;
    }
    const std::string want = expected(stream_whole, rest_whole);
    if (fault == Fault::StreamReset) {
      // A blip: said, and connected again on the first pause.
      if (!wait_for([&] { return statuses().size() > said_before; }, 5s)) fail("a reset stream was not said");
    }
    // The exchange goes on while the paths are broken.
    const int lost = 1 + static_cast<int>(random_() % 6);
    for (int i = 0; i < lost; ++i) {
      tick(1'000 + static_cast<std::int64_t>(random_() % 20) * 1'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 15));
    }
    if (!settle([&] { return status() == want; }, 15s)) {
      fail(fmt::format("status {} where the paths say {}", status(), want));
      return;
    }
    check_status_said(said_before, want);
    if (fault == Fault::LatePoll || fault == Fault::LateCatchUp) late_reply(fault);
  }

  // From the first word of the break on, the status never says a path is
  // better than it is: not "connected" while the stream is broken, not
  // "degraded" after "unreachable" while REST is broken too.
  void check_status_said(std::size_t from, const std::string& want) {
    const auto said = statuses();
    bool broken_seen = false;
    for (std::size_t i = from; i < said.size(); ++i) {
      if (want == "connected") continue;
      if (said[i] != "connected") broken_seen = true;
      if (broken_seen && said[i] == "connected") fail("said connected while the stream's path is broken");
      if (want == "unreachable" && i > from && said[i - 1] == "unreachable" && said[i] == "degraded")
        fail("said degraded while nothing delivers");
    }
  }

  // The race between the two sources, made to happen: the reply of one
  // reaches the program after the other delivered a newer state.
  void late_reply(Fault fault) {
    auto stream_coin = [](const FakeRequest& r) {
      const auto s = r.param("symbol");
      return s && (*s == kSpotCoins[0] || *s == kSpotCoins[1]);
    };
    if (fault == Fault::LatePoll) {
      // A poll reply for a stream coin, held; the stream comes back and
      // delivers newer prices before it arrives.
      futures_gate_.arm(stream_coin);
      if (!futures_gate_.wait_held(5s)) return fail("the poll never asked for a stream coin while covering");
      const std::size_t held_at = futures_.requests().size();
      stream_path_.set_mode(Mode::Pass);
      settle([&] { return stream_coins_fresh(); }, 400ms);
      futures_gate_.release();
      // The poll goes on only once it has handled the reply.
      if (own_coin_ && !wait_for([&] { return futures_.requests().size() > held_at; }, 5s))
        return fail("the poll stopped after a late reply");
      sample();
    } else {
      // The stream's catch-up reply held after the reconnect, while the
      // poll, still covering, delivers newer prices.
      spot_gate_.arm(stream_coin);
      stream_path_.set_mode(Mode::Pass);
      if (!spot_gate_.wait_held(5s)) return fail("the stream never caught up after its reconnect");
      tick(1'000);
      settle([&] { return stream_coins_fresh(); }, 400ms);
      spot_gate_.release();
    }
  }

  // Whole again: connected, the minutes and the chart the exchange's.
  void heal() {
    stream_path_.set_mode(Mode::Pass);
    futures_path_.set_mode(Mode::Pass);
    spot_path_.set_mode(Mode::Pass);
    if (!settle([&] { return status() == "connected" && all_match(); }, 15s)) {
      fail("after the recovery, status " + status() + "\n" + mismatch());
    }
  }

  std::mt19937 random_;
  TempDir dir_;
  std::filesystem::path db_path_;
  FakeApp app_;
  std::shared_ptr<AppState> state_;
  platform::ManualClock clock_;  // the exchange's time, and the feeds'
  MarketModel market_;
  ReplyGate futures_gate_, spot_gate_;
  FakeExchange futures_;
  FakeExchange spot_;
  FakeStreamServer streams_;
  FaultProxy stream_path_, futures_path_, spot_path_;
  market::FeedHealth health_;
  std::future<market::RaceOutcome> race_;
  bool own_coin_ = true;
  std::string phase_ = "start";
  std::string failures_;
  std::map<std::string, std::map<std::int64_t, std::int64_t>> engine_seen_;
};

// Cases run a few at a time: each mostly waits on its loopback paths.
TEST(SpotStreamAndPoll, PricesMinutesAndStatusStayTrueThroughGeneratedFaults) {
  const auto first = static_cast<std::uint64_t>(env_number("PELLOMAR_RACE_FIRST_SEED", 1));
  const auto count = static_cast<std::uint64_t>(env_number("PELLOMAR_RACE_SEEDS", 200));
  constexpr int kAtOnce = 6;
  std::atomic<std::uint64_t> next{first};
  std::mutex mutex;
  std::map<std::uint64_t, std::string> failed;  // by seed
  std::vector<std::thread> workers;
  for (int w = 0; w < kAtOnce; ++w)
    workers.emplace_back([&] {
      for (std::uint64_t seed = next++; seed < first + count; seed = next++) {
        {
          std::lock_guard lock(mutex);
          if (failed.size() >= 3) return;
        }
        RaceCase c(seed);
        if (auto bad = c.run(); !bad.empty()) {
          std::lock_guard lock(mutex);
          failed[seed] = bad;
        }
      }
    });
  for (auto& w : workers) w.join();
  std::string said;
  for (const auto& [seed, bad] : failed) said += fmt::format("seed {}: {}\n", seed, bad);
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace pellomar::test::spot_race
