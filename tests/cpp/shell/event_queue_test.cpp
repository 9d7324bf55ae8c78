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

TEST(EventQueue, WithNoLiveChartShownGatheredEventsWaitLongerUntilOneIs) {
  EventQueue q;
  std::vector<Pace> wakes;
  q.set_wake([&](Pace p) { wakes.push_back(p); });
  q.set_ready(true);
  q.set_live_shown(false);
  q.push(event_frame("bot_kline_update", 1), Pace::Gathered);
  q.push(event_frame("bot_kline_update", 2), Pace::Gathered);
  EXPECT_EQ(wakes, std::vector<Pace>{Pace::Quiet});
  // A live chart shown: what waits comes with the next frame.
  q.set_live_shown(true);
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Quiet, Pace::Frame}));
  EXPECT_EQ(names(q.take(100)), (std::vector<std::string>{"bot_kline_update=1", "bot_kline_update=2"}));
  q.push(event_frame("bot_kline_update", 3), Pace::Gathered);
  EXPECT_EQ(wakes.back(), Pace::Gathered);
  // Hidden again while a gathering wake is outstanding: that sooner one serves.
  q.set_live_shown(false);
  EXPECT_EQ(wakes.size(), 3u);
  ASSERT_EQ(q.take(100).size(), 1u);
  // A quick event still comes with the next frame, taking the gathered ones along.
  q.push(event_frame("bot_kline_update", 4), Pace::Gathered);
  q.push(event_frame("bot_signal_triggered", 5));
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Quiet, Pace::Frame, Pace::Gathered, Pace::Quiet, Pace::Frame}));
  EXPECT_EQ(names(q.take(100)), (std::vector<std::string>{"bot_kline_update=4", "bot_signal_triggered=5"}));
}

TEST(EventQueue, GatheringNeverWaitsUntilTheLimitDrops) {
  EventQueue q(10);
  std::vector<Pace> wakes;
  q.set_wake([&](Pace p) { wakes.push_back(p); });
  q.set_ready(true);
  q.set_live_shown(false);
  for (int i = 0; i < 6; ++i) q.push(event_frame("bot_kline_update", i), Pace::Gathered);
  // Past half the limit the waiting events go with the next frame.
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Quiet, Pace::Frame}));
  EXPECT_EQ(q.take(100).size(), 6u);
  EXPECT_EQ(q.dropped(), 0u);
}

TEST(EventQueue, AReplyWaitsForTheEventsPushedBeforeIt) {
  EventQueue q;
  q.set_wake([](Pace) {});
  std::vector<std::string> page;  // what reaches the page, in order
  auto deliver = [&] {
    for (auto& f : names(q.take(2))) page.push_back(f);
  };
  auto reply = [&](const std::string& name) {
    return q.after_delivered(q.pushed(), [&page, name] { page.push_back(name); });
  };
  auto reply_made_at = [&](std::uint64_t made) { return q.after_delivered(made, [&page] { page.push_back("r4"); }); };

  // Nothing waits: the reply goes at once.
  q.set_ready(true);
  EXPECT_FALSE(reply("r1"));
  q.push(event_frame("e", 1));
  q.push(event_frame("e", 2));
  q.push(event_frame("e", 3));
  // r2 waits for e1..e3; a delivery of two is under way when r3 comes.
  EXPECT_TRUE(reply("r2"));
  deliver();
  EXPECT_TRUE(reply("r3"));
  q.push(event_frame("e", 4));
  EXPECT_EQ(page, (std::vector<std::string>{"r1", "e=1", "e=2"}));
  // Confirmed, but e3 was not taken yet: deliver again at once.
  EXPECT_TRUE(q.delivered());
  deliver();
  EXPECT_EQ(page.size(), 5u);
  // Both go once e3 has reached the page (e4, after them, came along).
  EXPECT_FALSE(q.delivered());
  EXPECT_EQ(page, (std::vector<std::string>{"r1", "e=1", "e=2", "e=3", "e=4", "r2", "r3"}));
  // A reply made before e5 was pushed (e5 came while it crossed threads) need not wait for it.
  const auto made = q.pushed();
  q.push(event_frame("e", 5));
  EXPECT_FALSE(reply_made_at(made));
  EXPECT_EQ(page.back(), "r4");
}

TEST(EventQueue, AReplyWaitsForNothingThePageWillNotGet) {
  EventQueue q(2);
  q.set_wake([](Pace) {});
  int sent = 0;
  auto send = [&] { ++sent; };
  // Not ready: the events wait for the page's listeners, the reply does not.
  q.push(event_frame("e", 1));
  EXPECT_FALSE(q.after_delivered(q.pushed(), send));
  EXPECT_EQ(sent, 1);
  // Frames dropped past the limit are waited for no longer: the reply waits
  // for e1 and e2, both dropped, and not for e3 and e4, pushed after it.
  q.set_ready(true);
  q.push(event_frame("e", 2));
  EXPECT_TRUE(q.after_delivered(q.pushed(), send));
  q.push(event_frame("e", 3));
  q.push(event_frame("e", 4));
  EXPECT_EQ(q.dropped(), 2u);
  ASSERT_EQ(names(q.take(1)), std::vector<std::string>{"e=3"});
  EXPECT_FALSE(q.delivered());
  EXPECT_EQ(sent, 2);
  // A new page: the old page's replies wait for nothing.
  q.push(event_frame("e", 5));
  EXPECT_TRUE(q.after_delivered(q.pushed(), send));
  q.set_ready(false);
  EXPECT_EQ(sent, 3);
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
