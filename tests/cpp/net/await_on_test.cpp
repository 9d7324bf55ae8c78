// Awaiting a task on another strand: the caller's cancellation reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "host/runtime.hpp"
#include "platform/await_on.hpp"

namespace pellomar {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits up to `wait` on its own strand; says whether the wait was cancelled.
asio::awaitable<bool> cancelled_within(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return ec == asio::error::operation_aborted;
}

TEST(AwaitOn, TheCallersCancellationReachesTheTask) {
  Runtime runtime(4, 1);
  auto task_strand = asio::make_strand(runtime.executor());
  std::atomic<int> cancelled{0}, finished{0};
  auto caller = [&](std::chrono::milliseconds task_wait) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(1ms);
    auto first = co_await (platform::await_on(task_strand, cancelled_within(task_wait)) ||
                           timer.async_wait(asio::use_awaitable));
    if (first.index() == 0) ++finished;
    else ++cancelled;
  };
  // The race waits for the cancelled task, so it ends early only if the
  // cancellation got through.
  auto cut_short = asio::co_spawn(asio::make_strand(runtime.executor()), caller(30s), asio::use_future);
  ASSERT_EQ(cut_short.wait_for(5s), std::future_status::ready);
  cut_short.get();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(finished, 0);
  runtime.stop();
}

}  // namespace
}  // namespace pellomar
