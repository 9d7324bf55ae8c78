#pragma once
// The asynchronous runtime: one io_context run by a pool of worker threads for
// tasks (C++20 coroutines), and a separate pool for blocking work.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace pellomar {

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();

  // Starts a detached task; nothing waits for it. An exception that escapes
  // the task is logged and dropped.
  void spawn(std::function<boost::asio::awaitable<void>()> task);
  // Runs `work` on the blocking pool.
  void post_blocking(std::function<void()> work);
  // Stops the threads and waits for them (tests; the program never calls it).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Awaits `ms` milliseconds on the current task's executor.
boost::asio::awaitable<void> sleep_for_ms(long long ms);

}  // namespace pellomar
