#pragma once
// Runs one task to its end on a small multi-threaded pool, like the
// program's runtime, and hands back its value.
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace pellomar::test {

template <class Make>
auto run_async(Make make, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  boost::asio::thread_pool pool(2);
  auto future = boost::asio::co_spawn(pool, make(), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    pool.stop();
    pool.join();
    throw std::runtime_error("task did not finish in time");
  }
  pool.join();
  return future.get();
}

}  // namespace pellomar::test
