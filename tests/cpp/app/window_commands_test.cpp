// The three window commands.
#include <gtest/gtest.h>

#include "app/window_commands.hpp"
#include "cpp/support/call_command.hpp"

namespace pellomar {
namespace {

TEST(WindowCommands, VersionIsTheConfiguredSemanticVersion) {
  test::FakeApp app;
  auto reply = test::call_command(app, "get_app_version");
  ASSERT_TRUE(reply->settled());
  // The command answers with the configured version, and the window title is built from that same
  // version.
  EXPECT_EQ(reply->value(), "1.1.9");
  EXPECT_EQ(app.config().main_window.title, "Pellomar v1.1.9");
}

TEST(WindowCommands, ForceRestoreBringsTheWindowForwardThenReleasesKeepAbove) {
  test::FakeApp app;
  app.main_window->minimized = true;
  auto reply = test::call_command(app, "force_restore_window");
  ASSERT_TRUE(reply->settled()) << "the reply does not wait for the release";
  EXPECT_EQ(reply->value(), nullptr);
  // The window is first made to stay above others, so it comes forward. The release is scheduled
  // as a delayed main-thread task, not waited for.
  EXPECT_EQ(app.main_window->ops(),
            (std::vector<std::string>{"show", "unminimize", "set_focus", "always_on_top:true"}));
  EXPECT_FALSE(app.main_window->minimized);
  // Exactly one delay is queued, of kAlwaysOnTopReleaseMs.
  EXPECT_EQ(app.pending_delays(), std::vector<int>{kAlwaysOnTopReleaseMs});

  // Twenty extra milliseconds make sure the delay has passed. drain_main then runs that one queued
  // task, which turns keep-above off.
  std::this_thread::sleep_for(std::chrono::milliseconds(kAlwaysOnTopReleaseMs + 20));
  EXPECT_EQ(app.drain_main(), 1);
  EXPECT_EQ(app.main_window->ops().back(), "always_on_top:false");
}

TEST(WindowCommands, ForceRestoreWithoutWindowDoesNothing) {
  test::FakeApp app;
  app.has_main_window = false;
  // Without a main window the call still succeeds, but it touches nothing and schedules no
  // release.
  auto reply = test::call_command(app, "force_restore_window");
  EXPECT_TRUE(reply->ok());
  EXPECT_TRUE(app.pending_delays().empty());
  EXPECT_TRUE(app.main_window->ops().empty());
}

TEST(WindowCommands, SetWindowActiveStoresTheFlagEveryTime) {
  test::FakeApp app;
  // A state holding an empty Db is enough here, and window_active starts true.
  app.manage(std::make_shared<AppState>(platform::Db()));
  EXPECT_TRUE(app.state()->window_active.load());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(test::call_command(app, "set_window_active", R"({"active":true})")->ok());
  EXPECT_TRUE(test::call_command(app, "set_window_active", R"({"active":false})")->ok());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app.state()->window_active.load());
  // Each call prints its own line, including a call that turns the flag off.
  EXPECT_EQ(out, "[WINDOW] Активность окна: true\n[WINDOW] Активность окна: false\n");

  // A non-boolean "active" is rejected and leaves the stored flag as it was, false.
  auto rejected = test::call_command(app, "set_window_active", R"({"active":"yes"})");
  EXPECT_FALSE(rejected->ok());
  EXPECT_FALSE(app.state()->window_active.load());
}

}  // namespace
}  // namespace pellomar
