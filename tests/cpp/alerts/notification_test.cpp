/*
 * Sends alerts through send_proximity_push to a real dunst server in the private desktop session
 * and reads back what it displayed. The session and its server are shared by every test in the
 * process, so each test first starts or stops the server in the markup mode it needs and drains
 * earlier notifications with shown(). The main-loop thread started in SetUp lets bus signals reach
 * the code under test. The cases cover empty texts, markup escaping when the server reads markup,
 * plain passing when it does not, the error when no server runs, and the route through the command
 * table.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "cpp/alerts/desktop_session.hpp"
#include "cpp/support/fake_app.hpp"
#include "host/dispatcher.hpp"
#include "market/alert_commands.hpp"
#include "market/notification_commands.hpp"
#include "platform/notifier.hpp"

namespace pellomar::test {
namespace {

struct Shown {
  std::string summary, body;
};

// The notifications the server has shown since the last call, oldest first.
std::vector<Shown> shown(DesktopSession& desk) {
  // Parsed without exceptions: text that is not JSON comes back discarded and yields an empty
  // list.
  auto history = nlohmann::json::parse(desk.shown_notifications(), nullptr, false);
  std::vector<Shown> out;
  if (history.is_discarded()) return out;
  // The displayed entries are the first list under "data" in the server's history, read as summary
  // and body texts.
  for (const auto& n : history["data"][0]) out.push_back({n["summary"]["data"], n["body"]["data"]});
  // The history lists the newest entry first; reversing gives the order of sending.
  std::reverse(out.begin(), out.end());
  return out;
}

class Notifications : public testing::Test {
 protected:
  void SetUp() override {
    // The session is missing when Xvfb or dbus-daemon could not be started or gave no address.
    if (!desk.ready()) GTEST_SKIP() << "no Xvfb or dbus-daemon";
    // Bus replies and signals are handled on the default main context, which nothing else runs in
    // these tests.
    desk.run_main_loop_thread();
  }
  DesktopSession& desk = DesktopSession::get();
};

TEST_F(Notifications, ShownByTheSessionsNotificationService) {
  ASSERT_TRUE(desk.start_notification_server(true));
  shown(desk);  // forget earlier ones
  struct Case {
    std::string title, body;
  } cases[] = {
      {"BTCUSDT", "🚀 Пробой уровня 64250.5000"},
      {"", ""},
      // Markup in outside text is shown as text, not interpreted.
      {"ETH <b>", "<b>bold</b> & <a href=\"x\">link</a>"},
  };
  for (const auto& c : cases) {
    auto result = market::send_proximity_push(platform::desktop_notifier(), c.title, c.body);
    ASSERT_TRUE(result.ok) << result.error;
    // A successful send replies with null.
    EXPECT_TRUE(result.value.is_null());
  }
  auto got = shown(desk);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].summary, "BTCUSDT");
  EXPECT_EQ(got[0].body, "🚀 Пробой уровня 64250.5000");
  EXPECT_EQ(got[1].summary, "");
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(got[2].summary, "ETH <b>");
  // The server reads markup, so the body went out escaped: it shows the characters.
  EXPECT_EQ(got[2].body, "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;");
}

TEST_F(Notifications, PlainTextServersGetTheBodyAsItIs) {
  ASSERT_TRUE(desk.start_notification_server(false));
  shown(desk);
  // With markup off, the body's characters arrive unescaped.
  ASSERT_TRUE(market::send_proximity_push(platform::desktop_notifier(), "t", "a < b & c").ok);
  auto got = shown(desk);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "a < b & c");
}

TEST_F(Notifications, RejectedWithTheServiceErrorWhenNoneRuns) {
  // With no server running, no one owns the notification name on the bus, and the error text names
  // that service.
  desk.stop_notification_server();
  auto result = market::send_proximity_push(platform::desktop_notifier(), "t", "b");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("org.freedesktop.Notifications"), std::string::npos) << result.error;
}

TEST_F(Notifications, ThroughTheCommandTable) {
  ASSERT_TRUE(desk.start_notification_server(true));
  shown(desk);
  FakeApp app;
  CommandTable table = make_unbound_command_table();
  market::bind_alert_commands(table);
  auto reply = std::make_shared<RecordingReply>();
  // Arguments come as JSON text; the reply arrives asynchronously, hence the wait.
  ASSERT_TRUE(dispatch(table, app, "send_proximity_push", R"({"title":"SOLUSDT","body":"⚠️ Приближение"})", reply));
  ASSERT_TRUE(reply->wait());
  EXPECT_TRUE(reply->ok()) << reply->error();
  auto got = shown(desk);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "SOLUSDT");
}

}  // namespace
}  // namespace pellomar::test
