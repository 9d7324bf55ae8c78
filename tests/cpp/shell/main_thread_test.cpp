#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <glib.h>

#include "shell/main_thread.hpp"

namespace pellomar::shell {
namespace {
using namespace std::chrono_literals;

// Iterates the default main loop until `done` holds, for at most 30 s.
template <class Pred>
bool iterate_until(Pred done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Work handed over from a worker while the main loop is not iterating (as
// between two of its iterations) waits for the loop and runs on its thread,
// never on the worker: WebKit's objects may be touched there alone.
TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainLoopOnly) {
  bind_main_thread();
  const auto main_id = std::this_thread::get_id();
  for (int delay : {0, 5}) {
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    bool worker_saw_main = true;
    std::thread worker([&] {
      worker_saw_main = on_main_thread();
      invoke_on_main([&] { ran_on = std::this_thread::get_id(); ran = true; }, delay);
    });
    worker.join();
    EXPECT_FALSE(ran) << "delay " << delay << ": ran on the worker, before the main loop got to it";
    EXPECT_FALSE(worker_saw_main);
    ASSERT_TRUE(iterate_until([&] { return ran.load(); })) << "delay " << delay;
    EXPECT_EQ(ran_on, main_id) << "delay " << delay;
  }
}

// On the main thread the work runs at once, also outside an iteration of the
// loop; with a delay it waits for the loop.
TEST(MainThread, OnTheMainThreadItRunsAtOnceUnlessDelayed) {
  bind_main_thread();
  EXPECT_TRUE(on_main_thread());
  bool now = false;
  invoke_on_main([&] { now = true; });
  EXPECT_TRUE(now);
  bool later = false;
  invoke_on_main([&] { later = true; }, 5);
  EXPECT_FALSE(later);
  EXPECT_TRUE(iterate_until([&] { return later; }));
}

}  // namespace
}  // namespace pellomar::shell
