/*
 * Tests two things: diagnostic_form, which renders a JSON value into the typed text the page
 * shows, and test_connection, which reads the saved keys for an exchange and queries that
 * exchange's account endpoint on a fake TLS exchange. Each fixture points both exchange base URLs
 * at the fake and trusts the fake's certificate through a test CA file written into the temp
 * folder. Keys are saved with save_keys_entry before each run. run then calls test_connection on
 * the async helper with a 5 s timeout. The cases cover success, exchange error bodies, non-JSON
 * replies, name lookup, dropped connections, refused certificates and clock skew.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cpp/support/fake_app.hpp"
#include "cpp/support/temp_dir.hpp"
#include "cpp/support/must.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_cert.hpp"
#include "platform/clock.hpp"
#include "sync/connection_test.hpp"
#include "sync/key_store.hpp"

namespace pellomar::sync {
namespace {
using test::Fault;
using test::FakeExchange;
using test::FakeResponse;
using test::Scripted;

TEST(DiagnosticForm, WritesValuesTheWayTheUserSeesThem) {
  struct Case {
    const char* json;
    const char* form;
  };
  const Case cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"false", "Bool(false)"},
      {"-2015", "Number(-2015)"},
      {"18446744073709551615", "Number(18446744073709551615)"},
      {"1.5", "Number(1.5)"},
      {R"("Ключ")", R"(String("Ключ"))"},
      {R"("a\"b\\c\n\r\t\u0000\u0001\u001f\u007f\u0085 é😀")",
       R"(String("a\"b\\c\n\r\t\0\u{1}\u{1f}\u{7f}\u{85} é😀"))"},
      {"[]", "Array []"},
      {R"([1,"x",[null]])", R"(Array [Number(1), String("x"), Array [Null]])"},
      {"{}", "Object {}"},
      {R"({"b":1,"a":{"y":[],"x":false},"я":0,"B":2,"_":3,"q\"":4})",
       R"(Object {"B": Number(2), "_": Number(3), "a": Object {"x": Bool(false), "y": Array []}, "b": Number(1), "q\"": Number(4), "я": Number(0)})"},
  };
  // Each input is parsed first, and the failure message names the JSON that was rendered wrong.
  for (const auto& c : cases) EXPECT_EQ(diagnostic_form(nlohmann::json::parse(c.json)), c.form) << c.json;
}

// The fake knows one account, good-key/good-secret; any other secret gets the fake's signature
// error.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    app_.settings_.binance_futures_rest = fake_.base_url();
    app_.settings_.bybit_rest = fake_.base_url();
    app_.settings_.extra_ca_file = test::write_test_ca(dir_.path()).string();
    fake_.add_account("good-key", "good-secret");
  }
  void keys(const std::string& exchange, const std::string& key, const std::string& secret) {
    // A helper that returns void, so a failed ASSERT ends only this helper and not the test; the
    // passphrase is always empty here.
    ASSERT_EQ(test::failure_text(save_keys_entry(app_, exchange, {key, secret, std::nullopt})), "");
  }
  CommandResult run(const std::string& exchange) {
    // Options are read from the settings on each call, so a base URL changed later in a test, as
    // in the certificate test, is used by the next run.
    net::HttpClientOptions options = net::client_options(app_.settings());
    options.timeout = std::chrono::seconds(5);
    return test::run_async([&]() { return test_connection(app_, exchange, options); });
  }
  // dir_ must be declared before app_, because app_ is built from dir_.path() and members are
  // initialised in declaration order.
  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  FakeExchange fake_{FakeExchange::Tls::Trusted};
};

// A successful 200 reply is not enough: Binance needs an account record and Bybit needs retCode 0.
// A string "0" passes, but 0.0, a bare retMsg "OK" or an empty object fail. Non-JSON replies
// report the HTTP status and the path.
TEST_F(ConnectionTest, AnswersForEveryKindOfReply) {
  struct Case {
    const char* exchange;
    std::optional<Scripted> reply;  // empty: the fake's own check of the keys
    const char* secret;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"binance", std::nullopt, "good-secret", true, "Binance: подключение успешно"},
      {"bybit", std::nullopt, "good-secret", true, "Bybit: подключение успешно"},
      {"binance", std::nullopt, "bad-secret", false,
       R"(Binance ошибка: Object {"code": Number(-1022), "msg": String("Signature for this request is not valid."))"
       "}"},
      {"bybit", std::nullopt, "bad-secret", false,
       R"(Bybit ошибка: Object {"result": Object {}, "retCode": Number(10004), "retExtInfo": Object {}, "retMsg": String("error sign!"), "time": Number(1)})"},
      {"binance", Scripted{Fault::None, FakeResponse{401, R"({"msg":"Invalid API-key","code":-2015})"}}, "good-secret",
       false, R"(Binance ошибка: Object {"code": Number(-2015), "msg": String("Invalid API-key")})"},
      {"binance", Scripted{Fault::None, FakeResponse{200, R"({"totalWalletBalance":"0"})"}}, "x", true,
       "Binance: подключение успешно"},
      // JSON that is no account's record (a captive portal's) proves nothing.
      {"binance", Scripted{Fault::None, FakeResponse{200, "[1,2]"}}, "x", false, "Binance ошибка: Array [Number(1), Number(2)]"},
      {"binance", Scripted{Fault::None, FakeResponse{200, "[]"}}, "x", false, "Binance ошибка: Array []"},
      {"binance", Scripted{Fault::None, FakeResponse{200, "{}"}}, "x", false, "Binance ошибка: Object {}"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, R"({"retCode":0})"}}, "x", false,
       R"(Bybit ошибка: Object {"retCode": Number(0)})"},
      {"binance", Scripted{Fault::None, FakeResponse{502, "<html>Bad Gateway</html>", "text/html"}}, "x", false,
       "Binance: HTTP 502, ответ не JSON (/fapi/v2/account)"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, ""}}, "x", false, "Bybit: HTTP 200, ответ не JSON (/v5/user/query-api)"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, R"({"retCode":"0","result":{}})"}}, "x", true,
       "Bybit: подключение успешно"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, R"({"retCode":0.0})"}}, "x", false,
       R"(Bybit ошибка: Object {"retCode": Number(0.0)})"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, "[]"}}, "x", false, "Bybit ошибка: Array []"},
      {"bybit", Scripted{Fault::None, FakeResponse{200, R"({"retMsg":"OK"})"}}, "x", false,
       R"(Bybit ошибка: Object {"retMsg": String("OK")})"},
  };
  for (const auto& c : cases) {
    // Saving again replaces the previous case's keys for that exchange.
    keys(c.exchange, "good-key", c.secret);
    // These paths match the endpoints named in the non-JSON texts, so the scripted reply lands
    // where test_connection asks.
    const std::string path = std::string(c.exchange) == "bybit" ? "/v5/user/query-api" : "/fapi/v2/account";
    if (c.reply) fake_.script(path, *c.reply);
    auto result = run(c.exchange);
    EXPECT_EQ(result.ok, c.ok) << c.text;
    EXPECT_EQ(c.ok ? result.value.get<std::string>() : result.error, c.text);
    if (!c.ok) {
      // No failure text may contain the word the success message uses.
      EXPECT_EQ(result.error.find("успешно"), std::string::npos);
    }
  }
}

TEST_F(ConnectionTest, UnknownKeysOfTheBybitAccount) {
  keys("bybit", "unknown-key", "s");
  auto result = run("bybit");
  EXPECT_EQ(result.error,
            R"(Bybit ошибка: Object {"result": Object {}, "retCode": Number(10003), "retExtInfo": Object {}, "retMsg": String("API key is invalid."), "time": Number(1)})");
}

// Lookup is case-sensitive, and a missing key comes before the exchange check. okx has keys but is
// refused as unknown, the others have no keys, and no request reaches the fake.
TEST_F(ConnectionTest, NamesAreLookedUpExactlyAndKeysFirst) {
  keys("binance", "good-key", "good-secret");
  keys("okx", "good-key", "good-secret");
  EXPECT_EQ(run("Binance").error, "Ключи не найдены");
  EXPECT_EQ(run("bybit").error, "Ключи не найдены");
  EXPECT_EQ(run("kraken").error, "Ключи не найдены");
  EXPECT_EQ(run("okx").error, "Неизвестная биржа");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ConnectionTest, TransportFailuresKeepTheClientsText) {
  keys("binance", "good-key", "good-secret");
  fake_.script("/fapi/v2/account", Scripted{Fault::Drop, {}});
  auto dropped = run("binance");
  // Exactly one request reached the fake before it dropped the connection.
  ASSERT_EQ(fake_.requests().size(), 1u);
  // The path only: the signed query stays out of texts the page shows.
  EXPECT_EQ(dropped.error, "error sending request for url (/fapi/v2/account)");
}

// A refused certificate is not an outage: the test says why and what to do.
TEST_F(ConnectionTest, ARefusedCertificateSaysWhy) {
  keys("binance", "good-key", "good-secret");
  keys("bybit", "good-key", "good-secret");
  FakeExchange untrusted(FakeExchange::Tls::Untrusted);
  app_.settings_.binance_futures_rest = untrusted.base_url();
  auto refused = run("binance");
  // rfind at 0 is a prefix test, so only the start of the untrusted-issuer text is fixed.
  EXPECT_EQ(refused.error.rfind("сертификат сервера 127.0.0.1 не принят: он выдан неизвестным центром сертификации", 0),
            0u)
      << refused.error;
  FakeExchange behind(FakeExchange::Tls::NotYetValid);
  app_.settings_.bybit_rest = behind.base_url();
  EXPECT_EQ(run("bybit").error,
            "сертификат сервера 127.0.0.1 не принят: он ещё не действует — проверьте дату и время компьютера");
}

// A computer clock a few seconds ahead: both tests read the exchange's time
// and pass; a clock the correction cannot mend is said in words.
TEST_F(ConnectionTest, ClockAheadOfTheExchange) {
  // The fake runs 3000 ms behind the computer. Both tests pass because they take the exchange's
  // time, not the local clock.
  fake_.set_clock_offset(-3000);
  keys("binance", "good-key", "good-secret");
  keys("bybit", "good-key", "good-secret");
  EXPECT_EQ(run("binance").value, "Binance: подключение успешно");
  EXPECT_EQ(run("bybit").value, "Bybit: подключение успешно");
  // Doubled braces are fmt escapes for literal braces. The scripted server time is 90 000 ms
  // behind now, which is reported as 90 s.
  fake_.script("/v5/market/time",
               Scripted{Fault::None, FakeResponse{200, fmt::format(R"({{"retCode":0,"result":{{}},"time":{}}})",
                                                                    platform::system_clock().now_ms() - 90'000)}});
  const auto refused = run("bybit");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Bybit: часы компьютера расходятся с биржей на 90 с");
}

}  // namespace
}  // namespace pellomar::sync
