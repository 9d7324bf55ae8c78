// Which hosts the window lets the page read without CORS headers.
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "shell/cors_allowlist.hpp"

namespace pellomar::shell {
namespace {

using List = std::vector<std::string>;

TEST(CorsAllowlist, NamesTheHostsOfThePagesPublicAddressesOnly) {
  config::Settings defaults;
  EXPECT_EQ(cors_allowlist(defaults),
            (List{"https://fapi.binance.com/*", "https://api.bybit.com/*", "https://raw.githubusercontent.com/*"}));

  struct Case {
    std::string futures, bybit, manifest;
    List expected;
  } cases[] = {
      // Loopback fakes: ports and paths drop out, one pattern per host.
      {"http://127.0.0.1:41234", "http://127.0.0.1:41235/", "http://127.0.0.1:9/latest.json", {"http://127.0.0.1/*"}},
      {"HTTPS://API.Example.com:8443/x?y#z", "http://[::1]:80/v5", "", {"https://api.example.com/*", "http://[::1]/*"}},
      // Not an http address, a user name, a wildcard or no host at all: left out.
      {"ws://127.0.0.1:1", "https://user@evil.example", "file:///etc/passwd", {}},
      {"https://*.example.com", "https://", "https://[::1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.futures + " " + c.bybit + " " + c.manifest);
    config::Settings s;
    s.binance_futures_rest = c.futures;
    s.bybit_rest = c.bybit;
    s.update_manifest_url = c.manifest;
    // The spot, stream and terminal addresses are the back-end's alone.
    s.binance_spot_rest = "https://spot.example";
    s.terminal_base = "http://terminal.example";
    EXPECT_EQ(cors_allowlist(s), c.expected);
  }
}

}  // namespace
}  // namespace pellomar::shell
