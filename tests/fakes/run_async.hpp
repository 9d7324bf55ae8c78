#pragma once
// Runs one task to its end on a small multi-threaded pool, like the
// program's runtime, and hands back its value. The pool lives as long as the
// test program, as the runtime does in the program: clients that keep
// connections between calls stay valid.
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace pellomar::test {

inline boost::asio::thread_pool& task_pool() {
  static auto* pool = new boost::asio::thread_pool(2);  // never destroyed: tasks may outlive main
  return *pool;
}

template <class Make>
auto run_async(Make make, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto future = boost::asio::co_spawn(task_pool(), make(), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return future.get();
}

}  // namespace pellomar::test
