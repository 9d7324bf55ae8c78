#pragma once
// The market fixture with the exchanges' fakes on 127.0.0.1: the REST side
// (tickers, futures klines) and the public kline streams, with the settings
// pointing at them and every timing cut to milliseconds.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cpp/market/market_fixture.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/fake_streams.hpp"
#include "market/kline_feeds.hpp"

namespace pellomar::test {

class FeedsFixture : public MarketFixture {
 protected:
  FeedsFixture() : rest(FakeExchange::Tls::None) {
    app.settings_.binance_futures_rest = rest.base_url();
    app.settings_.binance_spot_rest = rest.base_url() + "/";  // a trailing slash is tolerated
    app.settings_.bybit_rest = rest.base_url();
    app.settings_.binance_spot_ws = streams.ws_base_url();
    app.settings_.bybit_ws = streams.ws_base_url();
    timings.read_timeout = std::chrono::milliseconds(20'000);
    timings.poll_pause_active = std::chrono::milliseconds(20);
    timings.poll_pause_inactive = std::chrono::milliseconds(20);
    timings.request_timeout = std::chrono::milliseconds(2'000);
    timings.healthy_run = std::chrono::milliseconds(0);  // a close is a normal end unless a test says otherwise
  }

  market::FeedInputs inputs(std::vector<std::string> symbols, std::string chart_tf) {
    market::FeedInputs in;
    in.app = &app;
    in.symbols = std::move(symbols);
    in.db_path = db_path;
    in.chart_tf = std::move(chart_tf);
    in.params = {0.3, 0.3, 5, 0.8};
    in.timings = timings;
    return in;
  }

  // Starts a task on the application's runtime; the future holds its value.
  template <class Awaitable>
  auto start(Awaitable task) {
    return boost::asio::co_spawn(app.runtime().executor(), std::move(task), boost::asio::use_future);
  }

  template <class T>
  static bool finished(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return f.wait_for(limit) == std::future_status::ready;
  }

  // Declared after the locals a running task uses (a clock, a route's
  // state), it stops the runtime before they go, whatever check failed.
  struct StopsRuntime {
    FakeApp& app;
    ~StopsRuntime() { app.runtime().stop(); }
  };

  void raise_restart() { *state->scanner_restart.lock() = true; }
  bool restart_raised() { return *state->scanner_restart.lock(); }

  std::size_t history_size(const std::string& symbol) {
    auto h = state->candle_history.lock();
    auto it = h->find(symbol);
    return it == h->end() ? 0 : it->second.size();
  }
  // Waits until the engine holds candles for `symbol`.
  bool wait_history(const std::string& symbol, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (history_size(symbol) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::size_t count_events(std::string_view name) const { return events_named(name).size(); }

  FakeExchange rest;
  FakeStreamServer streams;
  market::FeedTimings timings;
};

}  // namespace pellomar::test
