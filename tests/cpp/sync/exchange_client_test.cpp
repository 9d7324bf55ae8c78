/*
 * Tests binance_get and bybit_get, the signed GETs, against a fake exchange whose routes answer
 * only correctly signed requests for key-1/secret-1. Each call builds a client that trusts the
 * test CA and runs on the async helper with a fixed ManualClock, so timestamps in queries and
 * headers can be compared exactly. The cases cover the signing layout, error bodies returned as
 * values whatever the HTTP status, failure texts that name only the path, and keys with control
 * characters that are refused before anything is sent.
 */
#include <gtest/gtest.h>

#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_cert.hpp"
#include "sync/exchange_client.hpp"

namespace pellomar::sync {
namespace {
using test::Fault;
using test::FakeExchange;
using test::FakeResponse;
using test::Scripted;

class ExchangeClientTest : public ::testing::Test {
 protected:
  ExchangeClientTest() {
    fake_.add_account("key-1", "secret-1");
    // binance_signed and bybit_signed wrap the handlers, so these canned bodies come back only
    // when the signature checks.
    fake_.route("/fapi/v1/income", fake_.binance_signed([](const test::FakeRequest&) {
      return FakeResponse{200, R"([{"symbol":"BTCUSDT","income":"1.5"}])"};
    }));
    fake_.route("/v5/execution/list", fake_.bybit_signed([](const test::FakeRequest&) {
      return FakeResponse{200, R"({"retCode":0,"result":{"list":[]}})"};
    }));
  }
  // No data folder is used: the client trusts only the written test CA and gives up after 5 s.
  net::HttpClient client() {
    net::HttpClientOptions o;
    o.extra_ca_file = ca_.string();
    o.timeout = std::chrono::seconds(5);
    std::string error;
    return *net::HttpClient::create(o, error);
  }
  JsonResult binance(const std::string& path, QueryParams params, ExchangeKeys keys) {
    auto c = client();
    return test::run_async([&]() { return binance_get(c, fake_.base_url() + path, params, keys, clock_); });
  }
  JsonResult bybit(const std::string& path, QueryParams params, ExchangeKeys keys) {
    auto c = client();
    return test::run_async([&]() { return bybit_get(c, fake_.base_url() + path, params, keys, clock_); });
  }
  test::TempDir dir_;
  // ca_ is declared after dir_ because it writes into dir_.path() during member initialisation.
  std::filesystem::path ca_ = test::write_test_ca(dir_.path());
  FakeExchange fake_{FakeExchange::Tls::Trusted};
  // This fixed millisecond time appears verbatim as Binance's timestamp parameter and Bybit's
  // X-BAPI-TIMESTAMP header.
  platform::ManualClock clock_{1700000000000};
  ExchangeKeys keys_{"key-1", "secret-1", std::nullopt};
};

TEST_F(ExchangeClientTest, SignedRequestsPassTheExchangesCheck) {
  auto b = binance("/fapi/v1/income", {{"incomeType", "REALIZED_PNL"}, {"limit", "1000"}}, keys_);
  ASSERT_TRUE(b.value) << b.error;
  EXPECT_EQ((*b.value)[0]["income"], "1.5");
  auto y = bybit("/v5/execution/list", {{"category", "linear"}, {"cursor", "1%3A2"}}, keys_);
  ASSERT_TRUE(y.value) << y.error;
  EXPECT_EQ((*y.value)["retCode"], 0);

  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  // Binance keeps the caller's parameter order, appends timestamp, and then appends the signature,
  // which begins with "sign".
  EXPECT_EQ(log[0].query.substr(0, 63), "incomeType=REALIZED_PNL&limit=1000&timestamp=1700000000000&sign");
  // Bybit leaves the already-encoded cursor "1%3A2" as given and puts no signature or timestamp in
  // the query.
  EXPECT_EQ(log[1].target, "/v5/execution/list?category=linear&cursor=1%3A2");
  EXPECT_EQ(log[1].header("X-BAPI-TIMESTAMP"), "1700000000000");
}

// Signature and key errors come back as a parsed value, even with status 401. Judging them is left
// to the caller.
TEST_F(ExchangeClientTest, ErrorObjectsAreValuesWhateverTheStatus) {
  auto wrong_secret = binance("/fapi/v2/account", {}, {"key-1", "other", std::nullopt});
  ASSERT_TRUE(wrong_secret.value) << wrong_secret.error;
  EXPECT_EQ((*wrong_secret.value)["code"], -1022);
  auto unknown_key = binance("/fapi/v2/account", {}, {"nobody", "x", std::nullopt});
  ASSERT_TRUE(unknown_key.value);
  EXPECT_EQ((*unknown_key.value)["code"], -2015);  // sent with status 401
  auto bybit_bad = bybit("/v5/user/query-api", {}, {"key-1", "other", std::nullopt});
  ASSERT_TRUE(bybit_bad.value);
  EXPECT_EQ((*bybit_bad.value)["retCode"], 10004);
}

TEST_F(ExchangeClientTest, FailuresGiveTheClientsTexts) {
  struct Case {
    const char* name;
    Scripted script;
    const char* text;  // names the path only, never the signed query
  };
  const Case cases[] = {
      {"html 502", {Fault::None, FakeResponse{502, "<html>502 Bad Gateway</html>", "text/html"}},
       "Binance: HTTP 502, ответ не JSON (/fapi/v1/userTrades)"},
      {"empty body", {Fault::None, FakeResponse{200, ""}}, "Binance: HTTP 200, ответ не JSON (/fapi/v1/userTrades)"},
      {"redirect", {Fault::None, FakeResponse{302, "Moved", "text/plain"}},
       "Binance: HTTP 302, ответ не JSON (/fapi/v1/userTrades)"},
      {"dropped", {Fault::Drop, {}}, "error sending request for url (/fapi/v1/userTrades)"},
      // An account answer is refused at the JSON bound, not at a download's.
      {"over the bound", {Fault::None, FakeResponse{200, "[" + std::string(net::kMaxJsonBodyBytes, ' ') + "]"}},
       "response body too large (over 16 MiB) for url (/fapi/v1/userTrades)"},
  };
  for (const auto& c : cases) {
    // Clearing the log keeps each case's requests separate from the earlier ones.
    fake_.clear_log();
    fake_.script("/fapi/v1/userTrades", c.script);
    auto r = binance("/fapi/v1/userTrades", {{"symbol", "BTCUSDT"}}, keys_);
    ASSERT_FALSE(r.value) << c.name;
    EXPECT_EQ(r.error, c.text) << c.name;
    // No failure text may contain the signed query's signature parameter.
    EXPECT_EQ(r.error.find("signature"), std::string::npos) << c.name;
  }
}

TEST_F(ExchangeClientTest, KeysThatCannotBeAHeaderAreNotSent) {
  // CR/LF, DEL and 0x01 are all refused for both exchanges, and the fake's empty log shows nothing
  // was sent.
  for (const char* key : {"key\r\nX-Evil: 1", "key\x7f", "\x01"}) {
    auto b = binance("/fapi/v2/account", {}, {key, "s", std::nullopt});
    auto y = bybit("/v5/user/query-api", {}, {key, "s", std::nullopt});
    EXPECT_FALSE(b.value);
    EXPECT_FALSE(y.value);
    EXPECT_EQ(b.error, "the API key holds a control character and cannot be sent");
  }
  EXPECT_TRUE(fake_.requests().empty());
  auto tab = binance("/fapi/v2/account", {}, {"key\t1", "s", std::nullopt});
  EXPECT_TRUE(tab.value) << tab.error;  // tab is allowed in a header value
}

}  // namespace
}  // namespace pellomar::sync
