#include "host/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace pellomar {
namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> workers;
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, blocking_threads))) {
  // Two threads whatever the machine: the tasks wait on the network and on
  // timers far more than they compute, and every idle thread beyond the one
  // in the reactor is one more to wake for each completion (measured idle,
  // the scanner polling: the program's own process 1.6-2.4 % of a core with
  // eight, 0.6-1.6 % with two).
  if (worker_threads == 0) worker_threads = 2;
  for (unsigned i = 0; i < worker_threads; ++i) impl_->workers.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (!impl_) return;
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  impl_->workers.clear();
  impl_->blocking.stop();
  impl_->blocking.join();
}

asio::any_io_executor Runtime::executor() { return impl_->io.get_executor(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(
      impl_->io,
      [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); },
      [](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          platform::log_err(fmt::format("[RUNTIME] a task failed: {}", e.what()));
        } catch (...) {
          platform::log_err("[RUNTIME] a task failed");
        }
      });
}

void Runtime::post_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

asio::awaitable<void> sleep_for_ms(long long ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pellomar
