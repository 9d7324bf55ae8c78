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
#include "sync/request_pace.hpp"
#include "sync/signing.hpp"

namespace pellomar::sync {

struct JsonResult {
  std::optional<nlohmann::json> value;
  std::string error;  // when there is no value
  // What the reply's headers said of the exchange's limits.
  LimitHeaders limits{};
};

// The text for a public reply body that is not JSON.
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// How far the exchange's clock lies ahead of the computer's, once read.
struct TimeOffset {
  std::int64_t ms = 0;
  bool known = false;
};

// Binance USD-M futures: `endpoint` is the host and path, without query.
//
// Both requests: a refusal for the timestamp (Binance -1021, Bybit 10002)
// reads the exchange's time once (into `offset`, which a command's requests
// share), signs with the difference and asks again; still refused, the
// result is the error "… часы компьютера расходятся с биржей на N с". A rate
// limit (HTTP 429 or 418) is waited out when its Retry-After is 10 s or
// less, a few times, and a 429 without Retry-After after a back-off of 1,
// 2, 4, 8 and 16 s; otherwise the error says when to try again. A body that
// is not JSON is the error "… HTTP {status}, ответ не JSON ({path})"; error
// texts quote the path only, never the signed query.
//
// `pace`, when given, paces the request by what the earlier replies said of
// the limits, takes what this one says, and makes every wait.
boost::asio::awaitable<JsonResult> binance_get(const net::HttpClient& client, std::string endpoint,
                                               QueryParams params, ExchangeKeys keys,
                                               const platform::Clock& clock = platform::system_clock(),
                                               TimeOffset* offset = nullptr, RequestPace* pace = nullptr);
// Bybit v5, with the receive window of 20000 ms.
boost::asio::awaitable<JsonResult> bybit_get(const net::HttpClient& client, std::string endpoint, QueryParams params,
                                             ExchangeKeys keys,
                                             const platform::Clock& clock = platform::system_clock(),
                                             TimeOffset* offset = nullptr, RequestPace* pace = nullptr);

// What a reply's headers say of the exchange's limits.
LimitHeaders limit_headers(const net::HttpResponse& response);

}  // namespace pellomar::sync
