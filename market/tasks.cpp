#include "market/tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "host/app_handle.hpp"
#include "host/runtime.hpp"
#include "market/proximity_tracker.hpp"
#include "market/scanner.hpp"

namespace pellomar::market {

void start_scanner_task(AppHandle& app, std::filesystem::path db_path) {
  // On a strand of its own: the two Binance feeds of a race then interleave
  // on one task instead of running side by side on two workers. The loop
  // catches what a pass throws, so nothing reaches the detached end.
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime().executor()),
                        run_scanner_loop(app, std::move(db_path)), boost::asio::detached);
}

void start_proximity_tracker(AppHandle& app, std::filesystem::path db_path) {
  app.runtime().spawn([&app, db_path = std::move(db_path)]() { return run_proximity_tracker(app, db_path); });
}

}  // namespace pellomar::market
