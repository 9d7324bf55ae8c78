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
  q.set_wake([&](Pace) { ++wakes; });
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
  q.set_wake([&](Pace) { ++wakes; });
  q.set_ready(true);
  for (int i = 0; i < 10; ++i) q.push(event_frame("e", i));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.take(4).size(), 4u);
  EXPECT_EQ(q.size(), 6u);
  q.push(event_frame("e", 10));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(q.take(100).size(), 7u);
}

TEST(EventQueue, GatheredEventsWaitForCompanyUntilAQuickOneComes) {
  EventQueue q;
  std::vector<Pace> wakes;
  q.set_wake([&](Pace p) { wakes.push_back(p); });
  q.set_ready(true);
  q.push(event_frame("bot_kline_update", 1), Pace::Gathered);
  q.push(event_frame("bot_kline_update", 2), Pace::Gathered);
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Gathered}));
  // A quick event cannot wait for the gathered wake: it wakes sooner, once.
  q.push(event_frame("bot_signal_triggered", 3));
  q.push(event_frame("proximity_alert", 4));
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Gathered, Pace::Frame}));
  EXPECT_EQ(names(q.take(100)), (std::vector<std::string>{"bot_kline_update=1", "bot_kline_update=2",
                                                           "bot_signal_triggered=3", "proximity_alert=4"}));
  // The next gathered event after a delivery waits again.
  q.push(event_frame("bot_kline_update", 5), Pace::Gathered);
  EXPECT_EQ(wakes.back(), Pace::Gathered);
  EXPECT_EQ(wakes.size(), 3u);
}

TEST(EventQueue, RearmWakesForWhatStillWaitsAtItsPace) {
  EventQueue q;
  std::vector<Pace> wakes;
  q.set_wake([&](Pace p) { wakes.push_back(p); });
  q.set_ready(true);
  q.push(event_frame("a", 1));
  q.push(event_frame("k", 2), Pace::Gathered);
  q.push(event_frame("k", 3), Pace::Gathered);
  ASSERT_EQ(q.take(1).size(), 1u);
  // Only gathered events are left: they wait a period.
  q.rearm();
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Frame, Pace::Gathered}));
  // A rearm while a wake is outstanding (its timer may have fired during the
  // delivery) wakes again all the same.
  q.push(event_frame("b", 4));
  q.rearm();
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Frame, Pace::Gathered, Pace::Frame, Pace::Frame}));
  EXPECT_EQ(q.take(100).size(), 3u);
  q.rearm();
  EXPECT_EQ(wakes.size(), 4u);
}

TEST(EventQueue, DroppedFramesLeaveTheirPaceBehind) {
  EventQueue q(2);
  std::vector<Pace> wakes;
  q.set_wake([&](Pace p) { wakes.push_back(p); });
  q.set_ready(true);
  q.push(event_frame("a", 1));
  ASSERT_EQ(q.take(100).size(), 1u);
  q.push(event_frame("a", 2));
  q.push(event_frame("k", 3), Pace::Gathered);
  // The quick frame is dropped past the limit: what is left may wait.
  q.push(event_frame("k", 4), Pace::Gathered);
  ASSERT_EQ(q.take(1).size(), 1u);
  q.rearm();
  EXPECT_EQ(wakes.back(), Pace::Gathered);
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
  q.set_wake([&](Pace) { ++wakes; });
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
