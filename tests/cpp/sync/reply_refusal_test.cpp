// Replies that no exchange sends, as a broken proxy or a hostile server might:
// nested past any use, megabytes of refusal, lists of what are no records.
// Each must end the request with a short, readable refusal, never with a
// crash or a silent "no new trades".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "cpp/sync/account_sync_fixture.hpp"
#include "platform/utf8.hpp"
#include "sync/binance_sync.hpp"
#include "sync/bybit_sync.hpp"
#include "sync/connection_test.hpp"

namespace pellomar::sync::refusal_test {
namespace {

using nlohmann::json;
using test::Fault;
using test::FakeResponse;
using test::Scripted;

constexpr std::int64_t kEnd = 1'750'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
// Deep enough to overflow a thread's stack in any walk by recursion.
constexpr int kLevels = 50'000;

std::string deep_array() { return std::string(kLevels, '[') + std::string(kLevels, ']'); }
std::string deep_object() {
  std::string s;
  for (int i = 0; i < kLevels; ++i) s += R"({"a":)";
  return s + "1" + std::string(kLevels, '}');
}
struct Deep {
  const char* name;
  std::string body;
};
const std::vector<Deep>& deep_bodies() {
  static const std::vector<Deep> bodies{{"array", deep_array()}, {"object", deep_object()}};
  return bodies;
}

bool refused_as_deep(const std::string& error) {
  return error.find("ответ биржи не читается: вложенность JSON глубже 64 уровней") != std::string::npos;
}

// --- the connection test ---------------------------------------------------

class Refusals : public fixture::AccountSyncTest {
 protected:
  Refusals() : AccountSyncTest("binance") {
    app_.settings_.bybit_rest = fake_.base_url();
    EXPECT_EQ(test::failure_text(save_keys_entry(app_, "bybit", {"test-key", "test-secret", std::nullopt})), "");
  }
  CommandResult connection(const std::string& exchange) {
    return test::run_async([&] { return test_connection(app_, exchange, http_options()); });
  }
  CommandResult binance() {
    BinanceSyncOptions options;
    options.pause_ms = 0;
    options.http = http_options();
    platform::ManualClock clock(kEnd);
    options.clock = &clock;
    ::testing::internal::CaptureStdout();
    auto result = test::run_async([&] { return sync_binance(app_, *state_, 0, kEnd, options); });
    ::testing::internal::GetCapturedStdout();
    return result;
  }
  CommandResult bybit() {
    BybitSyncOptions options;
    options.http = http_options();
    return test::run_async([&] { return sync_bybit(app_, *state_, kEnd - 10 * kDay, kEnd, options); });
  }
  // Every path the last run asked, once each.
  std::set<std::string> paths_asked() {
    std::set<std::string> out;
    for (const auto& r : fake_.requests()) out.insert(r.path);
    return out;
  }
  // A closed round trip on each exchange, so that every address is asked.
  void trade_on_both() {
    auto binance_fill = [](std::int64_t id, const char* side, std::int64_t time) {
      return json{{"symbol", "BTCUSDT"}, {"id", id},          {"orderId", id},       {"side", side},
                  {"price", "100"},      {"qty", "1"},        {"realizedPnl", "0"},  {"commission", "0.01"},
                  {"commissionAsset", "USDT"}, {"positionSide", "BOTH"}, {"time", time}};
    };
    account_.add_binance_fill(binance_fill(1, "BUY", kEnd - 3 * kDay));
    account_.add_binance_fill(binance_fill(2, "SELL", kEnd - 2 * kDay));
    account_.add_binance_income({{"symbol", "BTCUSDT"}, {"incomeType", "REALIZED_PNL"}, {"income", "0"},
                                 {"asset", "USDT"}, {"time", kEnd - 2 * kDay}, {"tranId", 1}});
    account_.add_binance_income({{"symbol", "BTCUSDT"}, {"incomeType", "FUNDING_FEE"}, {"income", "-0.1"},
                                 {"asset", "USDT"}, {"time", kEnd - 2 * kDay - 3'600'000}, {"tranId", 2}});
    account_.add_binance_funding_rate("BTCUSDT", kEnd - 2 * kDay - 3'600'000, "0.0001");
    auto bybit_exec = [](const char* id, const char* side, std::int64_t time) {
      return json{{"symbol", "BTCUSDT"}, {"orderId", std::string("o-") + id}, {"execId", id}, {"side", side},
                  {"execPrice", "100"},  {"execQty", "1"}, {"execValue", "100"}, {"execFee", "0.01"},
                  {"execTime", std::to_string(time)}, {"category", "linear"}, {"execType", "Trade"}};
    };
    account_.add_bybit_exec(bybit_exec("a", "Buy", kEnd - 3 * kDay));
    auto close = bybit_exec("b", "Sell", kEnd - 2 * kDay);
    close["closedSize"] = "1";
    account_.add_bybit_exec(close);
    account_.add_bybit_closed({{"symbol", "BTCUSDT"}, {"orderId", "o-b"}, {"side", "Sell"}, {"closedPnl", "0"},
                               {"createdTime", std::to_string(kEnd - 2 * kDay + 20)},
                               {"updatedTime", std::to_string(kEnd - 2 * kDay + 20)}});
  }
};

TEST_F(Refusals, DeeplyNestedRepliesAreRefusedByTheConnectionTest) {
  for (const auto& deep : deep_bodies())
    for (const char* exchange : {"binance", "bybit"}) {
      fake_.script(std::string(exchange) == "bybit" ? "/v5/user/query-api" : "/fapi/v2/account",
                   Scripted{Fault::None, FakeResponse{200, deep.body}});
      const auto result = connection(exchange);
      EXPECT_FALSE(result.ok) << exchange << " " << deep.name;
      EXPECT_TRUE(refused_as_deep(result.error)) << result.error;
      EXPECT_LT(result.error.size(), 200u);
    }
  // Exactly at the limit still reads: 64 levels of arrays are a reply (no account's).
  fake_.script("/fapi/v2/account", Scripted{Fault::None, FakeResponse{200, std::string(64, '[') + std::string(64, ']')}});
  const auto at_limit = connection("binance");
  EXPECT_EQ(at_limit.error.rfind("Binance ошибка: Array [Array [", 0), 0u) << at_limit.error;
}

// Every address either sync asks, answered once with a deep array or object.
TEST_F(Refusals, DeeplyNestedRepliesAtAnyAddressEndTheSyncsWithARefusal) {
  trade_on_both();
  ASSERT_TRUE(binance().ok);
  const auto binance_paths = paths_asked();
  ASSERT_TRUE(bybit().ok);
  std::set<std::string> bybit_paths;
  for (const auto& p : paths_asked())
    if (!binance_paths.count(p)) bybit_paths.insert(p);
  ASSERT_GE(binance_paths.size(), 3u);  // positions, income, fills
  ASSERT_GE(bybit_paths.size(), 2u);    // closed PnL, executions
  const auto journal_before = journal();
  for (const auto& deep : deep_bodies()) {
    for (const auto& path : binance_paths) {
      if (path == "/fapi/v1/time") continue;  // asked only when the clocks differ
      fake_.script(path, Scripted{Fault::None, FakeResponse{200, deep.body}});
      const auto result = binance();
      EXPECT_FALSE(result.ok) << path << " " << deep.name;
      EXPECT_TRUE(refused_as_deep(result.error)) << path << ": " << result.error;
    }
    for (const auto& path : bybit_paths) {
      fake_.script(path, Scripted{Fault::None, FakeResponse{200, deep.body}});
      const auto result = bybit();
      EXPECT_FALSE(result.ok) << path << " " << deep.name;
      EXPECT_TRUE(refused_as_deep(result.error)) << path << ": " << result.error;
    }
  }
  EXPECT_EQ(journal(), journal_before);
}

// A well-formed page whose one record holds a deep value: the page is refused
// before its rows are compared or kept.
TEST_F(Refusals, AClosedPnlPageWithOneDeepRecordIsRefused) {
  trade_on_both();
  std::string deep_record = R"({"symbol":"BTCUSDT","createdTime":"1","closedPnl":"0","x":)" + deep_array() + "}";
  fake_.script("/v5/position/closed-pnl",
               Scripted{Fault::None,
                        FakeResponse{200, R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + deep_record +
                                              R"(],"nextPageCursor":""}})"}});
  const auto result = bybit();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(refused_as_deep(result.error)) << result.error;
  EXPECT_TRUE(journal().empty());
}

// A refusal of megabytes is quoted by its head, cut between characters, with
// its size; a short one stays whole.
TEST_F(Refusals, ALargeRefusalIsQuotedByItsHeadWithItsSize) {
  // Cyrillic letters (two bytes each) after an odd prefix, so that a cut by
  // bytes alone would split one.
  const std::string msg = "x" + [] {
    std::string s;
    for (int i = 0; i < 500'000; ++i) s += "ж";
    return s;
  }();
  const std::string message_body = json{{"code", -1}, {"msg", msg}}.dump();
  std::string array_body = "[";
  for (int i = 0; i < 500'000; ++i) array_body += "1,";
  array_body += "1]";
  struct Case {
    const char* exchange;
    std::string body;
    const char* starts;
  };
  const std::vector<Case> cases = {
      {"binance", message_body, R"(Binance ошибка: Object {"code": Number(-1), "msg": String("xжжж)"},
      {"binance", R"({"code":-1,"big":")" + msg + R"("})", R"(Binance ошибка: Object {"big": String("xжж)"},
      {"bybit", R"({"retCode":10001,"retMsg":")" + msg + R"("})", "Bybit ошибка: Object {"},
      {"bybit", array_body, "Bybit ошибка: Array [Number(1), Number(1), "},
  };
  for (const auto& c : cases) {
    fake_.script(std::string(c.exchange) == "bybit" ? "/v5/user/query-api" : "/fapi/v2/account",
                 Scripted{Fault::None, FakeResponse{200, c.body}});
    const auto result = connection(c.exchange);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.starts, 0), 0u) << result.error.substr(0, 80);
    EXPECT_LE(result.error.size(), 400u);
    EXPECT_TRUE(platform::valid_utf8(result.error));
    const std::string tail = fmt::format("… (ответ целиком {} байт)", c.body.size());
    EXPECT_EQ(result.error.substr(result.error.size() - std::min(result.error.size(), tail.size())), tail);
  }
  // The same during a sync: the positions list refused with a long message.
  fake_.script("/fapi/v2/positionRisk", Scripted{Fault::None, FakeResponse{400, message_body}});
  const auto sync = binance();
  EXPECT_EQ(sync.error.rfind("Binance ошибка: xжж", 0), 0u) << sync.error.substr(0, 80);
  EXPECT_LE(sync.error.size(), 400u);
  EXPECT_TRUE(platform::valid_utf8(sync.error));
  // A short refusal is quoted whole, with no size.
  fake_.script("/fapi/v2/positionRisk", Scripted{Fault::None, FakeResponse{400, R"({"code":-2015,"msg":"Invalid"})"}});
  EXPECT_EQ(binance().error, "Binance ошибка: Invalid");
}

// A list whose element is no record is no list of trades, nor of no trades.
TEST_F(Refusals, AnElementThatIsNoRecordRefusesThePage) {
  trade_on_both();
  for (const char* body : {"[[]]", "[1]", R"([{"symbol":"BTCUSDT"},null])", R"(["x"])"}) {
    for (const char* path : {"/fapi/v2/positionRisk", "/fapi/v1/income", "/fapi/v1/userTrades"}) {
      fake_.script(path, Scripted{Fault::None, FakeResponse{200, body}});
      const auto result = binance();
      EXPECT_FALSE(result.ok) << path << " " << body;
      EXPECT_EQ(result.error.rfind(fmt::format("Binance: ответ биржи не читается ({}, элемент ", path), 0), 0u)
          << path << " " << body << ": " << result.error;
    }
    for (const char* path : {"/v5/position/closed-pnl", "/v5/execution/list"}) {
      fake_.script(path, Scripted{Fault::None,
                                  FakeResponse{200, fmt::format(R"({{"retCode":0,"result":{{"list":{}}}}})", body)}});
      const auto result = bybit();
      EXPECT_FALSE(result.ok) << path << " " << body;
      EXPECT_EQ(result.error.rfind(fmt::format("Bybit: ответ биржи не читается ({}, элемент ", path), 0), 0u)
          << path << " " << body << ": " << result.error;
    }
  }
  EXPECT_TRUE(journal().empty());
  // Every Binance list answering [[]] at once: refused, not "no new trades".
  for (const char* path : {"/fapi/v2/positionRisk", "/fapi/v1/income"})
    for (int i = 0; i < 8; ++i) fake_.script(path, Scripted{Fault::None, FakeResponse{200, "[[]]"}});
  const auto all = binance();
  EXPECT_FALSE(all.ok);
  EXPECT_EQ(all.error, "Binance: ответ биржи не читается (/fapi/v2/positionRisk, элемент 1 не запись)");
}

TEST(KeysAtSave, ALineBreakOrZeroByteInAFieldIsRefusedByName) {
  test::TempDir dir;
  test::FakeApp app{dir.path()};
  ASSERT_EQ(test::failure_text(save_keys_entry(app, "binance", {"good", "secret", std::nullopt})), "");
  struct Case {
    ExchangeKeys keys;
    const char* field;
  };
  const std::vector<Case> cases = {
      {{"key\r\n", "secret", std::nullopt}, "API Key"},
      {{"ke\ny", "secret", std::nullopt}, "API Key"},
      {{std::string("k\0y", 3), "secret", std::nullopt}, "API Key"},
      {{"key", "sec\rret", std::nullopt}, "API Secret"},
      {{"key", platform::SecretText(std::string_view("s\0", 2)), std::nullopt}, "API Secret"},
      {{"key", "secret", platform::SecretText("pass\n")}, "Passphrase"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::failure_text(save_keys_entry(app, "binance", c.keys)),
              fmt::format("Поле «{}» содержит перевод строки, возврат каретки или нулевой символ; ключи не сохранены",
                          c.field));
  }
  // The stored keys are those of before; a tab or a blank is no line break.
  EXPECT_EQ(load_keys(app).at("binance").api_key, "good");
  ASSERT_EQ(test::failure_text(save_keys_entry(app, "binance", {"a b\tc", "secret", std::nullopt})), "");
  EXPECT_EQ(load_keys(app).at("binance").api_key, "a b\tc");
}

}  // namespace
}  // namespace pellomar::sync::refusal_test
