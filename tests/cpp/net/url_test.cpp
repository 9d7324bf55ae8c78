/*
 * Checks the URL helpers the clients rely on: splitting an address into host, Host header, port,
 * target and TLS flag, percent-encoding values, screening header names and values, and resolving
 * redirect locations. Each test checks exact outputs over a small table of cases.
 */
#include <gtest/gtest.h>

#include "net/url.hpp"

namespace pellomar::net {
namespace {

// The default port follows the scheme, such as 443 for https. The Host header includes the port
// only when the URL gives one. An IPv6 host loses its brackets in host but keeps them in the
// header. An empty path becomes /, the scheme is case-insensitive, and a fragment is dropped from
// the target.
TEST(Url, ParsesTheAddressesTheClientsUse) {
  struct Case {
    const char* text;
    const char* host;
    const char* host_header;
    int port;
    const char* target;
    bool tls;
  };
  const Case cases[] = {
      {"https://fapi.binance.com/fapi/v2/account?timestamp=1", "fapi.binance.com", "fapi.binance.com", 443,
       "/fapi/v2/account?timestamp=1", true},
      {"http://127.0.0.1:5005", "127.0.0.1", "127.0.0.1:5005", 5005, "/", false},
      {"wss://stream.binance.com:9443/stream?streams=btcusdt@kline_1m", "stream.binance.com",
       "stream.binance.com:9443", 9443, "/stream?streams=btcusdt@kline_1m", true},
      {"ws://[::1]:8080/x", "::1", "[::1]:8080", 8080, "/x", false},
      {"HTTPS://Example.com/a#frag", "Example.com", "Example.com", 443, "/a", true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto url = parse_url(c.text, error);
    ASSERT_TRUE(url) << c.text << ": " << error;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->host_header, c.host_header) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->tls, c.tls) << c.text;
  }
}

TEST(Url, RefusesWhatItCannotSend) {
  // Each text is refused: empty, no scheme, an unsupported scheme, no host, user info, port 0, or
  // a raw space or CR LF in the path. Every failure also sets error.
  for (const char* text : {"", "fapi.binance.com/x", "ftp://host/x", "https://", "https://user:pw@host/",
                           "https://host:0/", "https://host/a b", "https://host/\r\nX: y"}) {
    std::string error;
    EXPECT_FALSE(parse_url(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Unreserved characters pass unchanged, and every other byte becomes %XX in uppercase hex,
// including each byte of UTF-8 text. With keep set, a valid %XX escape stays as it is, but a lone
// or malformed % becomes %25, so "%zz%4" gives "%25zz%254".
TEST(Url, PercentEncodesOutsideTheUnreservedSet) {
  struct Case {
    const char* in;
    bool keep;
    const char* out;
  };
  const Case cases[] = {
      {"BTCUSDT", false, "BTCUSDT"},
      {"-1.5_~", false, "-1.5_~"},
      {"a b&c=d", false, "a%20b%26c%3Dd"},
      {"\r\n", false, "%0D%0A"},
      {"привет", false, "%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
      {"123%3A0%2C45", true, "123%3A0%2C45"},
      {"123%3A0%2C45", false, "123%253A0%252C45"},
      {"50%", true, "50%25"},
      {"%zz%4", true, "%25zz%254"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.keep), c.out) << c.in;
}

// Tab, space and non-ASCII bytes are allowed in a value, but CR, LF, NUL and DEL are not. A name
// must be non-empty and contain no space.
TEST(Url, HeaderValuesWithControlBytesAreRefused) {
  EXPECT_TRUE(valid_header_value("abc\tdef ~"));
  EXPECT_TRUE(valid_header_value("ключ"));
  EXPECT_FALSE(valid_header_value("abc\r\nX-Evil: 1"));
  EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(valid_header_value("a\x7f"));
  EXPECT_TRUE(valid_header_name("X-MBX-APIKEY"));
  EXPECT_FALSE(valid_header_name("X Key"));
  EXPECT_FALSE(valid_header_name(""));
}

// An absolute path replaces the whole path, and a relative one replaces the last segment. A
// fragment is dropped, and an unparseable absolute location gives nullopt.
TEST(Url, ResolvesRedirectLocations) {
  EXPECT_EQ(resolve_reference("https://a.com/x/y?q=1", "/z"), "https://a.com/z");
  EXPECT_EQ(resolve_reference("https://a.com/x/y", "w?k=v"), "https://a.com/x/w?k=v");
  EXPECT_EQ(resolve_reference("https://a.com/x", "https://b.org/file#part"), "https://b.org/file");
  EXPECT_EQ(resolve_reference("https://a.com/x", "http://[bad"), std::nullopt);
}

}  // namespace
}  // namespace pellomar::net
