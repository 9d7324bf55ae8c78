// The events waiting for a page: held until it is ready, woken once, bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.hpp"
#include "shell/event_queue.hpp"

namespace pellomar::shell {
namespace {

std::vector<std::string> names(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    auto j = nlohmann::json::parse(f);
    out.push_back(j["event"].get<std::string>() + "=" + j["payload"].dump());
  }
  return out;
}

TEST(EventQueue, HoldsEventsAndTheLatestFocusUntilThePageIsReady) {
  EventQueue q;
  int wakes = 0;
  q.set_wake([&] { ++wakes; });
  q.push(event_frame("bot_top_coins", {"BTCUSDT"}));
  q.set_focus(false);
  q.push(event_frame("proximity_alert", 1));
  q.set_focus(true);
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(q.take(100).empty());
  q.set_ready(true);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(names(q.take(100)), (std::vector<std::string>{"bot_top_coins=[\"BTCUSDT\"]", "proximity_alert=1",
                                                           std::string(kFocusEvent) + "=true"}));
  // Once ready, focus changes are events in their order.
  q.set_focus(false);
  q.push(event_frame("e", 2));
  EXPECT_EQ(names(q.take(100)), (std::vector<std::string>{std::string(kFocusEvent) + "=false", "e=2"}));
}

TEST(EventQueue, WakesOncePerDeliveryAndHandsOutInBatches) {
  EventQueue q;
  int wakes = 0;
  q.set_wake([&] { ++wakes; });
  q.set_ready(true);
  for (int i = 0; i < 10; ++i) q.push(event_frame("e", i));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.take(4).size(), 4u);
  EXPECT_EQ(q.size(), 6u);
  q.push(event_frame("e", 10));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(q.take(100).size(), 7u);
}

TEST(EventQueue, ANewPageStartsNotReady) {
  EventQueue q;
  q.set_ready(true);
  q.set_ready(false);
  q.push(event_frame("e", 1));
  EXPECT_TRUE(q.take(10).empty());
  EXPECT_EQ(q.size(), 1u);
}

TEST(EventQueue, DropsTheOldestPastItsLimit) {
  EventQueue q(3);
  for (int i = 0; i < 5; ++i) q.push(event_frame("e", i));
  q.set_ready(true);
  EXPECT_EQ(names(q.take(10)), (std::vector<std::string>{"e=2", "e=3", "e=4"}));
  EXPECT_EQ(q.dropped(), 2u);
}

TEST(EventQueue, ManyThreadsPushWithoutLossOrReordering) {
  EventQueue q(1000000);
  q.set_ready(true);
  std::atomic<int> wakes = 0;
  q.set_wake([&] { ++wakes; });
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) q.push(event_frame("e", nlohmann::json{{"t", t}, {"i", i}}));
    });
  std::vector<std::string> got;
  while (got.size() < kThreads * kEach) {
    auto batch = q.take(997);
    got.insert(got.end(), batch.begin(), batch.end());
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& f : got) {
    auto p = nlohmann::json::parse(f)["payload"];
    ASSERT_EQ(p["i"].get<int>(), next[p["t"].get<int>()]++);
  }
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace pellomar::shell
