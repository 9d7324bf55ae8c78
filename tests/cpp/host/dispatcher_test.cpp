// The dispatcher: lookup, modes, single settlement, failures and the table itself.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "cpp/support/call_command.hpp"
#include "host/arg_decode.hpp"
#include "host/dispatcher.hpp"
#include "storage/db_access.hpp"

namespace pellomar {
namespace {

// The table holds 44 commands, and exactly the eleven named below are async; every other one is
// sync.
TEST(CommandTable, HasEveryCommandWithItsMode) {
  const auto table = make_unbound_command_table();
  std::set<std::string> async;
  for (const auto& c : table.commands())
    if (c.mode == Mode::Async) async.insert(c.name);
  // get_scanner_status and retry_scanner are the screener's own; get_unopened_keys the settings dialog's;
  // get_sync_start the journal's; check_page_store the page store's read-back;
  // take_update_failure the update offer's.
  EXPECT_EQ(table.commands().size(), 44u);
  EXPECT_EQ(async, (std::set<std::string>{"test_exchange_connection", "sync_binance", "sync_bybit",
                                          "play_native_sound", "send_proximity_push", "open_in_tarvel", "terminal_get",
                                          "terminal_post", "manual_update", "take_app_screenshot", "save_screenshot"}));
}

// Lookup is exact: a change of case, a trailing space or newline, or an empty name is not found.
// dispatch returns false and leaves the reply unsettled, and not_found_text supplies the text for
// that case.
TEST(Dispatcher, NamesMatchExactly) {
  const auto& table = command_table();
  test::FakeApp app;
  for (const char* name : {"Get_trades", "get_trades ", "", "GET_APP_VERSION", "get_app_version\n"}) {
    auto reply = std::make_shared<test::RecordingReply>();
    EXPECT_FALSE(dispatch(table, app, name, "{}", reply)) << name;
    EXPECT_FALSE(reply->settled());
  }
  EXPECT_EQ(not_found_text("Get_trades"), "command Get_trades not found");
}

// A command the table has not bound replies with not_available_text. The sync one has settled by
// the time the call returns; the async one settles only after waiting.
TEST(Dispatcher, UnbuiltCommandsSayTheyAreNotAvailable) {
  const auto table = make_unbound_command_table();
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  auto sync_reply = test::call_command(app, "get_top_coins", "{}", table);
  auto async_reply = test::call_command(app, "take_app_screenshot", "{}", table);
  ASSERT_TRUE(sync_reply->settled());
  EXPECT_EQ(sync_reply->error(), not_available_text("get_top_coins"));
  ASSERT_TRUE(async_reply->wait());
  EXPECT_EQ(async_reply->error(), not_available_text("take_app_screenshot"));
}

TEST(Dispatcher, SyncRunsInsideTheCallAsyncOnAWorker) {
  CommandTable table = make_unbound_command_table();
  std::thread::id sync_thread, async_thread;
  table.bind_sync("get_trades", [&](const CommandContext&, const Args&) {
    sync_thread = std::this_thread::get_id();
    return CommandResult::success(nlohmann::json::array());
  });
  table.bind_async("terminal_get", [&](CommandContext, Args a) -> boost::asio::awaitable<CommandResult> {
    async_thread = std::this_thread::get_id();
    co_return CommandResult::success(a.text(0) + a.text(1));
  });
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));

  auto sync_reply = test::call_command(app, "get_trades", "{}", table);
  EXPECT_TRUE(sync_reply->settled()) << "a synchronous reply is sent before dispatch returns";
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  EXPECT_EQ(sync_reply->value(), nlohmann::json::array());

  auto async_reply = test::call_command(app, "terminal_get", R"({"base":"http://x","path":"/p"})", table);
  ASSERT_TRUE(async_reply->wait());
  EXPECT_NE(async_thread, std::this_thread::get_id());
  EXPECT_EQ(async_reply->value(), "http://x/p");
}

// The state check comes before decoding: get_trade_by_id with "{}" would otherwise be refused for
// the missing "id", as in the decode table. Here the missing state is reported instead, for sync
// and async commands alike.
TEST(Dispatcher, MissingStateIsRejectedBeforeAnyArgument) {
  const auto table = make_unbound_command_table();
  test::FakeApp app;  // nothing managed yet
  auto reply = test::call_command(app, "get_trade_by_id", "{}", table);
  ASSERT_TRUE(reply->settled());
  EXPECT_EQ(reply->error(), "state not managed for field `state` on command `get_trade_by_id`");
  auto reply2 = test::call_command(app, "sync_bybit", "{}", table);
  ASSERT_TRUE(reply2->wait());
  EXPECT_EQ(reply2->error(), "state not managed for field `state` on command `sync_bybit`");
}

// A body that throws settles the reply once, with "command <name> failed: " and the message. The
// sync one throws while holding the database lock, and the next command to take that lock through
// storage::with_db gets kPoisonedLock.
TEST(Dispatcher, ThrowingBodySettlesOnceAndPoisonsTheLockItHeld) {
  CommandTable table = make_unbound_command_table();
  table.bind_sync("get_trades", [](const CommandContext& ctx, const Args&) -> CommandResult {
    auto db = ctx.state->db.lock();
    throw std::runtime_error("boom");
  });
  table.bind_sync("get_stats", [](const CommandContext& ctx, const Args&) {
    return storage::with_db(*ctx.state, [](platform::Db&) { return CommandResult::success(1); });
  });
  table.bind_async("sync_binance", [](CommandContext, Args) -> boost::asio::awaitable<CommandResult> {
    throw std::runtime_error("async boom");
    // The co_return after the throw is what makes this lambda a coroutine returning an awaitable.
    co_return CommandResult::success();
  });
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));

  auto r1 = test::call_command(app, "get_trades", "{}", table);
  EXPECT_EQ(r1->count(), 1);
  EXPECT_EQ(r1->error(), "command get_trades failed: boom");
  auto r2 = test::call_command(app, "get_stats", "{}", table);
  EXPECT_EQ(r2->error(), kPoisonedLock);

  auto r3 = test::call_command(app, "sync_binance", R"({"startTime":0,"endTime":1})", table);
  ASSERT_TRUE(r3->wait());
  // Waits a little after the first settlement so that a second one, if sent, would have arrived
  // before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r3->count(), 1);
  EXPECT_EQ(r3->error(), "command sync_binance failed: async boom");
}

// A DbError thrown inside with_db becomes the refusal text as it stands. The second call gets the
// same text instead of kPoisonedLock, so such errors leave the lock usable.
TEST(Dispatcher, DatabaseErrorsRejectWithoutPoisoning) {
  CommandTable table = make_unbound_command_table();
  table.bind_sync("get_stats", [](const CommandContext& ctx, const Args&) {
    return storage::with_db(*ctx.state,
                            [](platform::Db&) -> CommandResult { throw platform::DbError("no such table: x"); });
  });
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  EXPECT_EQ(test::call_command(app, "get_stats", "{}", table)->error(), "no such table: x");
  EXPECT_EQ(test::call_command(app, "get_stats", "{}", table)->error(), "no such table: x");
}

// success_encoded sends its text unchanged, keeping "2.50" and the key order zeta before alpha,
// while value() still gives the parsed JSON.
TEST(Dispatcher, EncodedRepliesKeepTheirTextAndKeyOrder) {
  CommandTable table = make_unbound_command_table();
  table.bind_sync("get_stats", [](const CommandContext&, const Args&) {
    return CommandResult::success_encoded(R"({"zeta":1,"alpha":[2.50,"x"]})");
  });
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  auto reply = test::call_command(app, "get_stats", "{}", table);
  EXPECT_EQ(reply->encoded(), R"({"zeta":1,"alpha":[2.50,"x"]})");
  EXPECT_EQ(reply->value()["alpha"][1], "x");

  // A channel that only knows JSON values still gets the value.
  struct ValueOnly final : Reply {
    nlohmann::json got;
    void resolve(const nlohmann::json& v) override { got = v; }
    void reject(const std::string&) override {}
  };
  // A Reply that overrides only resolve and reject still receives the encoded result, as a parsed
  // JSON value.
  auto plain = std::make_shared<ValueOnly>();
  dispatch(table, app, "get_stats", "{}", plain);
  EXPECT_EQ(plain->got["zeta"], 1);
}

// OnceReply passes on only the first settlement; every later resolve or reject is dropped, so the
// inner reply keeps the value 1.
TEST(OnceReply, SecondSettlementIsDropped) {
  auto inner = std::make_shared<test::RecordingReply>();
  OnceReply once(inner);
  once.resolve(1);
  once.reject("late");
  once.resolve(2);
  EXPECT_EQ(inner->count(), 1);
  EXPECT_EQ(inner->value(), 1);
}

}  // namespace
}  // namespace pellomar
