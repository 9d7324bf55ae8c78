/*
 * Tests the HMAC-SHA256 hex helper and the two exchange request signers built on it.
 * hmac_sha256_hex is checked against fixed expected digests and against test::reference_hmac_hex
 * across many key lengths. sign_binance and sign_bybit are checked for the exact text they sign,
 * the URL they produce and the headers they attach. Binance puts the timestamp last in the query
 * and appends the signature to the URL, while Bybit signs timestamp, key, window and query
 * together and sends the signature only in a header.
 */
#include <gtest/gtest.h>

#include <random>

#include "fakes/fake_exchange.hpp"
#include "sync/signing.hpp"

namespace pellomar::sync {
namespace {

TEST(Signing, HmacMatchesRfc4231) {
  struct Case {
    std::string key;
    std::string data;
    const char* hex;
  };
  std::string tc4_key;
  // The key holds the bytes 1 through 25.
  for (int i = 1; i <= 25; ++i) tc4_key.push_back(static_cast<char>(i));
  // At 131 bytes the key is longer than SHA-256's 64-byte block, so these cases reach the path
  // where the key is hashed first.
  const std::string big_key(131, '\xaa');
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {tc4_key, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {big_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.hex) << c.data;
}

TEST(Signing, HmacAgreesWithAReferenceForEveryKeyLength) {
  // The fixed seed gives the same keys on every run, and lengths 0, 7, … 196 cover the empty key,
  // keys shorter than the block and keys longer than it.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 200; len += 7) {
    std::string key(len, '\0');
    // Truncating rng() to char can yield any byte, zero included, so the key has to be handled as
    // bytes rather than as a C string.
    for (auto& ch : key) ch = static_cast<char>(rng());
    EXPECT_EQ(hmac_sha256_hex(key, "timestamp=1"), test::reference_hmac_hex(key, "timestamp=1")) << len;
  }
}

const ExchangeKeys kKeys{"vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                         "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j", std::nullopt};

TEST(Signing, BinanceSignsTheWholeQueryWithTheTimestampLast) {
  // The worked example of the exchange's documentation.
  const QueryParams params = {{"symbol", "LTCBTC"}, {"side", "BUY"},    {"type", "LIMIT"},
                              {"timeInForce", "GTC"}, {"quantity", "1"}, {"price", "0.1"},
                              {"recvWindow", "5000"}};
  // The parameters stay in the order given rather than being sorted, and the timestamp comes after
  // recvWindow.
  auto r = sign_binance("https://fapi.example/fapi/v3/order", params, kKeys, 1499827319559);
  EXPECT_EQ(r.signed_text,
            "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp="
            "1499827319559");
  // The signature follows the signed text, so it is not itself part of what is signed.
  EXPECT_EQ(r.url, "https://fapi.example/fapi/v3/order?" + r.signed_text +
                       "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "X-MBX-APIKEY");
  EXPECT_EQ(r.headers[0].value, kKeys.api_key);
}

TEST(Signing, BinanceWithoutParametersSignsTheTimestampAlone) {
  // With no parameters the query starts directly at timestamp, with no leading '&'.
  auto r = sign_binance("https://h/fapi/v2/account", {}, kKeys, 1700000000123);
  EXPECT_EQ(r.signed_text, "timestamp=1700000000123");
  EXPECT_EQ(r.url, "https://h/fapi/v2/account?timestamp=1700000000123&signature=" +
                       hmac_sha256_hex(kKeys.api_secret.view(), "timestamp=1700000000123"));
}

TEST(Signing, BybitSignsTimestampKeyWindowAndQuery) {
  auto bare = sign_bybit("https://h/v5/user/query-api", {}, kKeys, 1700000000123);
  EXPECT_EQ(bare.url, "https://h/v5/user/query-api");
  // Timestamp, API key and the fixed 20000 window are joined with no separators.
  EXPECT_EQ(bare.signed_text, "1700000000123" + kKeys.api_key + "20000");
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& h : bare.headers) headers.emplace_back(h.name, h.value);
  // The headers are compared as an ordered vector, so their order is checked too.
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                         {"X-BAPI-API-KEY", kKeys.api_key},
                         {"X-BAPI-TIMESTAMP", "1700000000123"},
                         {"X-BAPI-RECV-WINDOW", "20000"},
                         {"X-BAPI-SIGN", hmac_sha256_hex(kKeys.api_secret.view(), bare.signed_text)}}));

  auto with = sign_bybit("https://h/v5/execution/list", {{"category", "linear"}, {"limit", "100"}}, kKeys, 5);
  EXPECT_EQ(with.url, "https://h/v5/execution/list?category=linear&limit=100");
  // The query follows the window directly, and a timestamp of 5 is written as plain decimal with
  // no padding.
  EXPECT_EQ(with.signed_text, "5" + kKeys.api_key + "20000category=linear&limit=100");
}

TEST(Signing, OutsideTextsAreEncodedAndSignedAsSent) {
  // A cursor arrives already encoded; a hostile symbol must not add parameters.
  auto bybit = sign_bybit("https://h/v5/execution/list",
                          {{"cursor", "2712%3A0%2C2712%3A0"}, {"symbol", "BTC&limit=1 x"}}, kKeys, 5);
  // The '%' in the already-encoded cursor passes through unchanged, while '&', '=' and the space
  // in the symbol are percent-encoded so that it stays a single value.
  const std::string query = "cursor=2712%3A0%2C2712%3A0&symbol=BTC%26limit%3D1%20x";
  EXPECT_EQ(bybit.url, "https://h/v5/execution/list?" + query);
  EXPECT_EQ(bybit.signed_text, "5" + kKeys.api_key + "20000" + query);

  auto binance = sign_binance("https://h/fapi/v1/userTrades", {{"symbol", "1000PEPEUSDT"}, {"fromId", "-1.5e3"}},
                              kKeys, 9);
  // Digits, '-', '.' and 'e' in Binance values reach the signed text untouched.
  EXPECT_EQ(binance.signed_text, "symbol=1000PEPEUSDT&fromId=-1.5e3&timestamp=9");
}

}  // namespace
}  // namespace pellomar::sync
