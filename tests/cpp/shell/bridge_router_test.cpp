// The router of the page's calls: the grant, the ready announcement, the
// command table, and calls that arrive before the set-up step.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "host/arg_decode.hpp"
#include "shell/bridge_router.hpp"
#include "shell/instance_lock.hpp"

namespace pellomar::shell {
namespace {

// Collects each address the router hands to its opener, so a test can check which addresses were
// actually opened and which were refused first.
struct Opened {
  std::vector<std::string> urls;
};

class RouterTest : public ::testing::Test {
 protected:
  // The opener records the address and resolves with null. This works because members are built in
  // declaration order, so app_ and opened_ already exist when router_ is constructed. Moving
  // router_ above them would hand the router unbuilt objects.
  RouterTest() : router_(app_, command_table(), [this](const std::string& url, std::shared_ptr<Reply> r) {
    opened_.urls.push_back(url);
    r->resolve(nullptr);
  }) {
    // The state is attached after the router is built. The first test then reads window_active
    // from it to see the effect of set_window_active.
    app_.manage(std::make_shared<AppState>(platform::Db()));
  }

  // Builds a call with only cmd and args; id and token keep their defaults. The reply is returned
  // rather than checked here, because a call made before setup_done stays unsettled until later.
  std::shared_ptr<test::RecordingReply> call(const std::string& cmd, const std::string& args = "{}") {
    auto reply = std::make_shared<test::RecordingReply>();
    BridgeCall c;
    c.cmd = cmd;
    c.args = args;
    router_.handle(c, events_, reply);
    return reply;
  }

  test::FakeApp app_;
  Opened opened_;
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  BridgeRouter router_;
};

// Both calls are held while set-up is pending, and setup_done settles them. The version is
// answered and the window flag is set to false.
TEST_F(RouterTest, CallsWaitForTheSetUpStepAndAreAnsweredInOrderAfterIt) {
  auto version = call("get_app_version");
  auto active = call("set_window_active", R"({"active":false})");
  EXPECT_FALSE(version->settled());
  EXPECT_FALSE(active->settled());
  router_.setup_done();
  ASSERT_TRUE(version->settled());
  EXPECT_EQ(version->value(), "1.1.9");
  ASSERT_TRUE(active->settled());
  EXPECT_TRUE(active->ok());
  EXPECT_FALSE(app_.state()->window_active.load());
}

TEST_F(RouterTest, AnUnknownCommandIsRejectedNamingIt) {
  router_.setup_done();
  // Lookup is exact, so a case change or a trailing space makes a name unknown. The empty name is
  // rejected the same way, with not_found_text giving the expected wording.
  for (const char* name : {"get_Trades", "get_trades ", "no_such_command", ""}) {
    auto r = call(name);
    ASSERT_TRUE(r->settled());
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(r->error(), not_found_text(name));
  }
  // A name the page made up is quoted short.
  auto r = call(std::string(100000, 'n'));
  // A name of 100000 characters is quoted by its first 64 characters plus an ellipsis. This keeps
  // the error text bounded.
  EXPECT_EQ(r->error(), "command " + std::string(64, 'n') + "… not found");
  // The same 64-character cut applies to the operation name taken from between "plugin:" and "|".
  auto op = call("plugin:" + std::string(100000, 'o') + "|x", "{}");
  EXPECT_EQ(op->error(), "shell operation `" + std::string(64, 'o') + "…` is not allowed");
}

TEST_F(RouterTest, ShellOperationsOutsideTheGrantAreRejected) {
  router_.setup_done();
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // nullptr: resolves null
  };
  const Case cases[] = {
      {"plugin:event|listen", R"({"event":"bot_top_coins"})", nullptr},
      {"plugin:event|unlisten", R"({"event":"bot_top_coins"})", nullptr},
      {"plugin:window|on_focus_changed", "{}", nullptr},
      {"plugin:shell|open", R"({"path":"https://t.me/x"})", nullptr},
      {"plugin:window|set_title", R"({"title":"x"})", "shell operation `window:set_title` is not allowed"},
      {"plugin:process|exit", "{}", "shell operation `process:exit` is not allowed"},
      {"plugin:updater|check", "{}", "shell operation `updater:check` is not allowed"},
      {"plugin:shell|execute", R"({"program":"sh"})", "shell operation `shell:execute` is not allowed"},
      {"plugin:shell|open", R"({"path":"file:///etc/passwd"})", "the address `file:///etc/passwd` may not be opened"},
      // A refused address is quoted by its first 64 characters only.
      {"plugin:shell|open", R"({"path":"file:///aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
       "the address `file:///aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…` may not be opened"},
      {"plugin:shell|open", "{}",
       "invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing required key path"},
      {"plugin:shell|open", R"({"path":5})", "invalid args `path` for command `plugin:shell|open`: invalid type: "
                                              "integer `5`, expected a string"},
      {"plugin:event|listen", "{}",
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key "
       "event"},
  };
  // A listed operation still goes through its own checks. shell|open refuses a file address, and a
  // missing or mistyped key is reported by the argument decoder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + std::string(" ") + c.args);
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r->settled());
    if (c.error) {
      EXPECT_FALSE(r->ok());
      EXPECT_EQ(r->error(), c.error);
    } else {
      EXPECT_TRUE(r->ok()) << r->error();
    }
  }
  // Of the four shell|open calls, only the one with an allowed https address reached the opener.
  // The refused address and the two bad argument sets never did.
  EXPECT_EQ(opened_.urls, std::vector<std::string>{"https://t.me/x"});
}

TEST_F(RouterTest, AGrantedOperationTheShellLacksIsRejectedToo) {
  // Putting the operation in the grant moves the refusal from "not allowed" to "not available".
  // That shows the grant check and the shell's own list are separate steps.
  app_.config_.shell_grant.push_back("window:set_title");
  router_.setup_done();
  auto r = call("plugin:window|set_title", R"({"title":"x"})");
  EXPECT_EQ(r->error(), "shell operation `window:set_title` is not available");
}

TEST_F(RouterTest, ReadyReleasesTheHeldEventsOfThatPage) {
  router_.setup_done();
  // The fake drops this emit, so only the frame pushed straight into the queue is counted.
  app_.emit("ignored by the fake", nullptr);
  events_->push(event_frame("bot_top_coins", nlohmann::json::array()));
  // Nothing is released before the page's ready call. After that call, the one held frame comes
  // out.
  EXPECT_TRUE(events_->take(10).empty());
  auto r = call(std::string(kReadyCall));
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(events_->take(10).size(), 1u);
}

TEST_F(RouterTest, ThePageSaysWhetherItShowsALiveChart) {
  router_.setup_done();
  std::vector<Pace> wakes;
  // Each wake records the pace the queue asks for. set_ready(true) is set first.
  events_->set_wake([&](Pace p) { wakes.push_back(p); });
  events_->set_ready(true);
  ASSERT_TRUE(call(std::string(kLiveChartsCall), R"({"shown":false})")->ok());
  EXPECT_FALSE(events_->live_shown());
  events_->push(event_frame("bot_kline_update", 1), Pace::Gathered);
  // While the page says no live chart is shown, a Gathered event wakes at the Quiet pace.
  EXPECT_EQ(wakes, std::vector<Pace>{Pace::Quiet});
  // A malformed word changes nothing.
  EXPECT_EQ(call(std::string(kLiveChartsCall), R"({"shown":1})")->error(),
            "invalid args `shown` for command `plugin:bridge|live_charts`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(call(std::string(kLiveChartsCall), "{}")->error(),
            "invalid args `shown` for command `plugin:bridge|live_charts`: command plugin:bridge|live_charts missing "
            "required key shown");
  // Both refused calls left the earlier false in place.
  EXPECT_FALSE(events_->live_shown());
  ASSERT_TRUE(call(std::string(kLiveChartsCall), R"({"shown":true})")->ok());
  EXPECT_TRUE(events_->live_shown());
  // Switching to shown adds a Frame wake after the earlier Quiet one.
  EXPECT_EQ(wakes, (std::vector<Pace>{Pace::Quiet, Pace::Frame}));
}

TEST_F(RouterTest, AsynchronousCommandsSettleFromTheirTask) {
  router_.setup_done();
  // save_screenshot without its argument: rejected by its task, after the call returned.
  auto r = call("save_screenshot", "{}");
  // The reply settles from the command's task after call has returned, so the test waits instead
  // of checking settled().
  ASSERT_TRUE(r->wait());
  EXPECT_NE(r->error().find("tempPath"), std::string::npos);
}

TEST_F(RouterTest, TestCommandsReachTheRouterOnlyWhenInstalled) {
  router_.setup_done();
  EXPECT_FALSE(call("test:rss")->ok());
  // An extra handler that returns false hands the call on to the command table. That is why
  // get_app_version is still answered after one is installed.
  router_.set_extra([](const BridgeCall& c, std::shared_ptr<Reply> r) {
    if (c.cmd != "test:rss") return false;
    r->resolve(1);
    return true;
  });
  EXPECT_EQ(call("test:rss")->value(), 1);
  EXPECT_EQ(call("get_app_version")->value(), "1.1.9");
}

TEST(InstanceLock, OneHolderPerDataFolder) {
  test::TempDir dir;
  InstanceLock first, second;
  auto taken = first.acquire(dir.path());
  ASSERT_TRUE(taken && *taken) << (taken ? "" : taken.error());
  auto busy = second.acquire(dir.path());
  ASSERT_TRUE(busy);
  // acquire succeeds as a call but reports false, because the folder's lock is already held by
  // first.
  EXPECT_FALSE(*busy) << "held by the first";
  {
    InstanceLock other;
    test::TempDir elsewhere;
    auto own = other.acquire(elsewhere.path());
    EXPECT_TRUE(own && *own);
  }
  // Destroying first in place releases its lock. Placement new then rebuilds it, so the destructor
  // that runs at scope end acts on a live object and does not run twice on the same one.
  first.~InstanceLock();
  new (&first) InstanceLock();
  auto after = second.acquire(dir.path());
  EXPECT_TRUE(after && *after);
  // A folder that does not exist gives an error mentioning "cannot open", rather than a plain
  // false.
  auto missing = InstanceLock().acquire(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace pellomar::shell
