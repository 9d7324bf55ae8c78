#pragma once
// The scanner: a loop of passes, each selecting the coins of the active
// exchange from its 24-hour tickers and running the kline feeds for them until
// a feed ends.
#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "market/kline_feeds.hpp"
#include "platform/clock.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

struct ScannerTimings {
  std::chrono::milliseconds pass_pause{5'000};       // after a pass, unless the exchange changed
  std::chrono::milliseconds inactive_wait{30'000};   // between looks at an inactive window
  std::chrono::milliseconds ticker_timeout{30'000};  // each 24-hour ticker request
  FeedTimings feeds;
};

// One pass. Reports nothing: a failed request or an empty selection just
// ends it.
boost::asio::awaitable<void> run_hybrid_scanner(AppHandle& app, std::filesystem::path db_path,
                                                ScannerTimings timings = {},
                                                const platform::Clock& clock = platform::system_clock());

// The scanner task: passes for the life of the process.
boost::asio::awaitable<void> run_scanner_loop(AppHandle& app, std::filesystem::path db_path,
                                              ScannerTimings timings = {},
                                              const platform::Clock& clock = platform::system_clock());

}  // namespace pellomar::market
