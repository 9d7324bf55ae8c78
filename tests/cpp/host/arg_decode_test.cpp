// Argument decoding of the command surface, from raw JSON text as the page sends it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "host/arg_decode.hpp"
#include "host/dispatcher.hpp"

namespace pellomar {
namespace {

// One row of the table: the command, its arguments as raw JSON text, and the exact refusal text,
// compared whole, or nullptr when the decode must succeed.
struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;  // nullptr: accepted
};

// A table whose every body only counts its runs, so a failed decode can be
// shown not to have run anything.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {
 protected:
  // Binds every command of the unbound table to a body that counts the call and keeps a copy of
  // its Args. The bodies capture `runs` and `seen` by reference, so both must outlive the returned
  // table and every dispatch through it.
  static CommandTable counting_table(std::atomic<int>& runs, std::vector<Args>& seen) {
    CommandTable t = make_unbound_command_table();
    for (const auto& c : t.commands()) {
      // Sync and async commands take bodies of different shapes, so the mode recorded in the table
      // picks which binder is used.
      if (c.mode == Mode::Sync)
        t.bind_sync(c.name, [&](const CommandContext&, const Args& a) {
          ++runs;
          seen.push_back(a);
          return CommandResult::success();
        });
      else
        t.bind_async(c.name, [&](CommandContext, Args a) -> boost::asio::awaitable<CommandResult> {
          ++runs;
          seen.push_back(a);
          co_return CommandResult::success();
        });
    }
    return t;
  }
};

// Every row must be found by dispatch and must settle. A refused row must carry its exact text and
// leave `runs` at zero, which shows the arguments are decoded before any body starts; an accepted
// row runs its body exactly once.
TEST_P(DecodeTest, AcceptsOrRejectsWithTheReadersReason) {
  const auto& tc = GetParam();
  std::atomic<int> runs = 0;
  std::vector<Args> seen;
  auto table = counting_table(runs, seen);
  test::FakeApp app;
  // Commands with a state field are refused before their arguments when no AppState is managed, so
  // managing one here lets each row reach the argument decoder.
  app.manage(std::make_shared<AppState>(platform::Db()));
  auto reply = std::make_shared<test::RecordingReply>();
  ASSERT_TRUE(dispatch(table, app, tc.command, tc.args, reply));
  // Async commands settle on a worker, so the reply is awaited before it is read.
  ASSERT_TRUE(reply->wait());
  if (tc.error) {
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), tc.error);
    EXPECT_EQ(runs.load(), 0);
  } else {
    EXPECT_TRUE(reply->ok()) << reply->error();
    EXPECT_EQ(runs.load(), 1);
  }
}

// Rows worth noting: keys the command does not declare, here "state" and "app", are ignored. An
// integral 5.0 or 5e3 is still refused as i64, while 2e7 is taken for an f64. 2^63 is refused as
// an integer out of range, but -2^63-1 is reported as floating point, so it was read as a double.
// Quoted numbers are refused, and get_trades accepts text that is not JSON at all.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(
        DecodeCase{"get_trade_by_id", "{}",
                   "invalid args `id` for command `get_trade_by_id`: command get_trade_by_id missing required key id"},
        DecodeCase{"get_trade_by_id", R"({"id":null})",
                   "invalid args `id` for command `get_trade_by_id`: invalid type: null, expected a string"},
        DecodeCase{"get_trade_by_id", R"({"id":7})",
                   "invalid args `id` for command `get_trade_by_id`: invalid type: integer `7`, expected a string"},
        DecodeCase{"get_trade_by_id", R"({"id":"x","state":1,"app":2})", nullptr},
        // 64-bit integers: no fraction, no exponent, nothing outside the signed range.
        DecodeCase{"update_screener_params",
                   R"({"volume":20000000,"rangeMinPct":0.8,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5})", nullptr},
        DecodeCase{"update_screener_params",
                   R"({"volume":2e7,"rangeMinPct":1,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5.5})",
                   "invalid args `accelLookback` for command `update_screener_params`: invalid type: floating point "
                   "`5.5`, expected i64"},
        DecodeCase{"update_screener_params",
                   R"({"volume":2e7,"rangeMinPct":1,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5.0})",
                   "invalid args `accelLookback` for command `update_screener_params`: invalid type: floating point "
                   "`5.0`, expected i64"},
        DecodeCase{"update_screener_params",
                   R"({"volume":2e7,"rangeMinPct":1,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5e3})",
                   "invalid args `accelLookback` for command `update_screener_params`: invalid type: floating point "
                   "`5000.0`, expected i64"},
        DecodeCase{"sync_bybit", R"({"startTime":9223372036854775807,"endTime":-9223372036854775808})", nullptr},
        DecodeCase{"sync_bybit", R"({"startTime":9223372036854775808,"endTime":0})",
                   "invalid args `startTime` for command `sync_bybit`: invalid value: integer `9223372036854775808`, "
                   "expected i64"},
        DecodeCase{"sync_bybit", R"({"startTime":0,"endTime":-9223372036854775809})",
                   "invalid args `endTime` for command `sync_bybit`: invalid type: floating point "
                   "`-9.223372036854776e+18`, expected i64"},
        DecodeCase{"sync_binance", R"({"startTime":"1","endTime":2})",
                   "invalid args `startTime` for command `sync_binance`: invalid type: string \"1\", expected i64"},
        // Only the first failing argument, in table order, is reported.
        DecodeCase{"update_screener_params", R"({"rangeMinPct":1,"accelPct":"x","deltaPct":0.3,"accelLookback":5})",
                   "invalid args `volume` for command `update_screener_params`: command update_screener_params missing "
                   "required key volume"},
        DecodeCase{"update_screener_params",
                   R"({"volume":"20000000","rangeMinPct":1,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5})",
                   "invalid args `volume` for command `update_screener_params`: invalid type: string \"20000000\", "
                   "expected f64"},
        // Optional text: missing and null are absent, anything but a string is refused.
        DecodeCase{"save_exchange_keys", R"({"exchange":"okx","apiKey":"k","apiSecret":"s"})", nullptr},
        DecodeCase{"save_exchange_keys", R"({"exchange":"okx","apiKey":"k","apiSecret":"s","passphrase":null})",
                   nullptr},
        DecodeCase{"save_exchange_keys", R"({"exchange":"okx","apiKey":"k","apiSecret":"s","passphrase":5})",
                   "invalid args `passphrase` for command `save_exchange_keys`: invalid type: integer `5`, expected a "
                   "string"},
        DecodeCase{"set_window_active", R"({"active":1})",
                   "invalid args `active` for command `set_window_active`: invalid type: integer `1`, expected a "
                   "boolean"},
        DecodeCase{"set_window_active", R"({"active":true})", nullptr},
        DecodeCase{"play_native_sound", R"({"audioSrc":"sounds/default1.mp3","volume":true})",
                   "invalid args `volume` for command `play_native_sound`: invalid type: boolean `true`, expected f32"},
        DecodeCase{"correct_level", R"({"ticker":"BTC","botPrice":1,"userPrice":2,"candles":{}})",
                   "invalid args `candles` for command `correct_level`: invalid type: map, expected a sequence"},
        DecodeCase{"get_trades", "not json at all", nullptr}));

// The volume 0.3 arrives as a double and is stored as f32. It equals the literal 0.3f, and
// widening it back to double does not give 0.3, so the decoder narrows to the nearest float rather
// than keeping the double.
TEST(ArgDecode, ThirtyTwoBitFloatRoundsToNearest) {
  CommandTable table = make_unbound_command_table();
  std::vector<Args> seen;
  table.bind_async("play_native_sound", [&](CommandContext, Args a) -> boost::asio::awaitable<CommandResult> {
    seen.push_back(a);
    co_return CommandResult::success();
  });
  // No AppState is managed here, yet the body runs, so play_native_sound is decoded without a
  // state field.
  test::FakeApp app;
  auto reply = std::make_shared<test::RecordingReply>();
  ASSERT_TRUE(dispatch(table, app, "play_native_sound", R"({"audioSrc":"a","volume":0.3})", reply));
  ASSERT_TRUE(reply->wait());
  ASSERT_EQ(seen.size(), 1u);
  // Index 1 is "volume", the second argument in table order after "audioSrc".
  EXPECT_EQ(seen[0].f32(1), 0.3f);
  EXPECT_NE(static_cast<double>(seen[0].f32(1)), 0.3);
}

// The passphrase, argument 3 after exchange, apiKey and apiSecret, comes back from opt_secret as a
// pointer. It is null both when the key is missing and when it is JSON null, and a secret text
// only for a string.
TEST(ArgDecode, OptionalTextAbsentAndPresent) {
  CommandTable table = make_unbound_command_table();
  std::vector<std::optional<std::string>> seen;
  table.bind_sync("save_exchange_keys", [&](const CommandContext&, const Args& a) {
    const auto* passphrase = a.opt_secret(3);
    seen.push_back(passphrase ? std::optional(std::string(passphrase->view())) : std::nullopt);
    return CommandResult::success();
  });
  test::FakeApp app;
  // save_exchange_keys is synchronous, so each reply settles inside dispatch and `seen` holds all
  // three results once the loop ends, with no wait.
  for (const char* args : {R"({"exchange":"e","apiKey":"k","apiSecret":"s"})",
                           R"({"exchange":"e","apiKey":"k","apiSecret":"s","passphrase":null})",
                           R"({"exchange":"e","apiKey":"k","apiSecret":"s","passphrase":"p"})"}) {
    auto reply = std::make_shared<test::RecordingReply>();
    ASSERT_TRUE(dispatch(table, app, "save_exchange_keys", args, reply));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[1]);
  EXPECT_EQ(seen[2], "p");
}

}  // namespace
}  // namespace pellomar

namespace pellomar {
namespace {

// A refusal quotes only the start of a bad value: a 15 MiB text gives a short
// reply, cut on a character boundary, not the value sent back.
TEST(ArgDecode, RefusalQuotesOnlyAShortPrefixOfTheValue) {
  // State is managed so that the only refusal left is the one for the argument.
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  std::string cyrillic;
  // 100 two-byte characters make 200 bytes. The expected quote keeps the first 128 bytes, which is
  // 64 whole characters, the same count as the 64 ASCII letters kept from the 15 MiB value, so the
  // limit counts characters, not bytes.
  for (int i = 0; i < 100; ++i) cyrillic += "\xD0\xB6";  // "ж", two bytes each
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {std::string(15 << 20, 'a'), "\"" + std::string(64, 'a') + "…\""},
      {cyrillic, "\"" + cyrillic.substr(0, 128) + "…\""},
      {std::string(64, 'b'), "\"" + std::string(64, 'b') + "\""},  // exactly the limit: whole, no mark
  };
  // Worked: 15 << 20 bytes of 'a' are quoted as 64 letters and an ellipsis inside the quotes,
  // while a value of exactly 64 letters is quoted whole with no ellipsis.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    auto reply = std::make_shared<test::RecordingReply>();
    // The values hold no quote or backslash, so joining them into the text still gives one valid
    // JSON string for "active". That string then fails only because a boolean is expected.
    const std::string args = R"({"active":")" + c.value + "\"}";
    // The real table is used, since the decode refuses before any body could run.
    ASSERT_TRUE(dispatch(command_table(), app, "set_window_active", args, reply));
    ASSERT_TRUE(reply->wait());
    EXPECT_EQ(reply->error(),
              "invalid args `active` for command `set_window_active`: invalid type: string " + c.quoted +
                  ", expected a boolean");
  }
}

}  // namespace
}  // namespace pellomar
