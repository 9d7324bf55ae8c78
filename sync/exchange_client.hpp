#pragma once
// One signed GET to an exchange's private REST interface. Whatever the
// exchange answers, an error object included, comes back as JSON for the
// caller to read; only a request that fails outright is an error.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "platform/clock.hpp"
#include "sync/key_store.hpp"
#include "sync/signing.hpp"

namespace pellomar::sync {

struct JsonResult {
  std::optional<nlohmann::json> value;
  std::string error;  // when there is no value
  // Bybit: when the rate limit of the request lifts (epoch ms), as its
  // X-Bapi-Limit-Reset-Timestamp header says; 0 when not given.
  std::int64_t limit_reset_ms = 0;
};

// The text for a body that is not JSON.
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// Binance USD-M futures: `endpoint` is the host and path, without query.
boost::asio::awaitable<JsonResult> binance_get(const net::HttpClient& client, std::string endpoint,
                                               QueryParams params, ExchangeKeys keys,
                                               const platform::Clock& clock = platform::system_clock());
// Bybit v5, with the receive window of 20000 ms.
boost::asio::awaitable<JsonResult> bybit_get(const net::HttpClient& client, std::string endpoint, QueryParams params,
                                             ExchangeKeys keys,
                                             const platform::Clock& clock = platform::system_clock());

}  // namespace pellomar::sync
