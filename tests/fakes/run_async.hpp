#pragma once
// Runs one task to its end on a small multi-threaded pool, like the
// program's runtime, and hands back its value. The pool lives as long as the
// test program, as the runtime does in the program: clients that keep
// connections between calls stay valid.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace pellomar::test {

inline boost::asio::thread_pool& task_pool() {
  static auto* pool = new boost::asio::thread_pool(2);  // never destroyed: tasks may outlive main
  return *pool;
}

// `limit` only tells a hung task from a slow one (a sanitizer build on a
// busy machine runs these tasks many times slower). A task past it still
// uses what its caller lent it (clocks, fixtures, buffers), so the program
// ends there: returning or throwing would free them under the running task.
template <class Make>
auto run_async(Make make, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  auto future = boost::asio::co_spawn(task_pool(), make(), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "task did not finish in %lld ms; the test program ends here\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  return future.get();
}

}  // namespace pellomar::test
