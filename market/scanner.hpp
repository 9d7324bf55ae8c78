#pragma once
// The scanner: a loop of passes, each selecting the coins of the active
// exchange from its 24-hour tickers and running the kline feeds for them until
// a feed ends.
#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

struct ScannerTimings {
  std::chrono::milliseconds pass_pause{5'000};       // after a pass, unless the exchange changed
  std::chrono::milliseconds inactive_wait{30'000};   // between looks at an inactive window
  std::chrono::milliseconds ticker_timeout{30'000};  // each 24-hour ticker request
  std::chrono::milliseconds reselect_every{60'000};  // tickers read again while the feeds run
  std::chrono::milliseconds retry_first{5'000};      // after the first pass that could not reach the exchange,
  std::chrono::milliseconds retry_max{120'000};      // doubling with each further one up to this
  FeedTimings feeds;
};

// How a pass ended: it reached the exchange (whatever it selected), or what
// it met instead (no answer, or an answer that is not a ticker list).
// `delivered`: its stream had delivered before it failed, so the failure is a
// blip that starts the back-off afresh.
struct PassOutcome : Result<void> {
  using Result<void>::Result;
  bool delivered = false;
};

// One pass. A failed request or an empty selection just ends it.
boost::asio::awaitable<PassOutcome> run_hybrid_scanner(AppHandle& app, std::filesystem::path db_path,
                                                ScannerTimings timings = {},
                                                const platform::Clock& clock = platform::system_clock());

// The scanner task: passes for the life of the process.
boost::asio::awaitable<void> run_scanner_loop(AppHandle& app, std::filesystem::path db_path,
                                              ScannerTimings timings = {},
                                              const platform::Clock& clock = platform::system_clock());

}  // namespace pellomar::market
