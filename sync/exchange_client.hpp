#pragma once
// One signed GET to an exchange's private REST interface. Whatever the
// exchange answers, an error object included, comes back as JSON for the
// caller to read; only a request that fails outright is an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  std::size_t body_bytes = 0;  // the size of the reply's body, for refusal texts
};

// The text for a public reply body that is not JSON.
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// A public (unsigned) reply's body as JSON; otherwise `error` says why: the
// decode text above, or that it nests too deep to be read.
std::optional<nlohmann::json> public_reply_json(const std::string& body, std::string& error);

// A list of rows in which an element is no record (not a JSON object) is
// not the exchange's answer: the error "{exchange}: ответ биржи не читается
// ({path}, элемент N не запись)", or nullopt when every element is an object.
std::optional<std::string> non_record_refusal(std::string_view exchange, std::string_view endpoint,
                                              const nlohmann::json& rows);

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
// is not JSON is the error "… HTTP {status}, ответ не JSON ({path})", one
// nested too deep "… ответ биржи не читается: вложенность JSON глубже …"; error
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
