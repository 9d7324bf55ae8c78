// The tests' way of running a task on the pool: a task that overruns its
// limit must not outlive the objects its caller lent it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/run_async.hpp"

namespace pellomar {
namespace {

namespace asio = boost::asio;

// Until `ends` is set; the caller owns `ends` and `reads`.
asio::awaitable<int> poll_until(const std::atomic<bool>& ends, std::atomic<int>& reads) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!ends) {
    ++reads;
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return reads.load();
}

TEST(RunAsyncDeathTest, ATaskPastItsLimitEndsTheProgramRatherThanOutliveItsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::atomic<bool> ends{false};
        std::atomic<int> reads{0};
        // Had it come back here, `ends` and `reads` would go while the task
        // still reads them.
        test::run_async([&] { return poll_until(ends, reads); }, std::chrono::milliseconds(50));
      },
      "task did not finish in 50 ms");
}

TEST(RunAsync, AnswersWhatTheTaskReturns) {
  std::atomic<bool> ends{true};
  std::atomic<int> reads{0};
  EXPECT_EQ(test::run_async([&] { return poll_until(ends, reads); }), 0);
}

}  // namespace
}  // namespace pellomar
