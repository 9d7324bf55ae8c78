#include "sync/exchange_client.hpp"

#include "net/url.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {
namespace {

boost::asio::awaitable<JsonResult> send_signed(const net::HttpClient& client, SignedRequest signed_request,
                                               const ExchangeKeys& keys) {
  if (!net::valid_header_value(keys.api_key))
    co_return JsonResult{std::nullopt, "the API key holds a control character and cannot be sent"};
  net::HttpRequest request;
  request.url = std::move(signed_request.url);
  request.headers = std::move(signed_request.headers);
  auto result = co_await client.send(std::move(request));
  if (!result) co_return JsonResult{std::nullopt, std::move(result.error.text)};
  // The status is not looked at: exchanges answer errors as JSON objects.
  auto value = nlohmann::json::parse(result.response->body, nullptr, false);
  if (value.is_discarded()) co_return JsonResult{std::nullopt, std::string(kDecodeErrorText)};
  JsonResult out{std::move(value), {}};
  if (const std::string* reset = result.response->header("X-Bapi-Limit-Reset-Timestamp"))
    out.limit_reset_ms = fields::parse_integer_text(*reset).value_or(0);
  co_return out;
}

}  // namespace

boost::asio::awaitable<JsonResult> binance_get(const net::HttpClient& client, std::string endpoint,
                                               QueryParams params, ExchangeKeys keys, const platform::Clock& clock) {
  auto request = sign_binance(endpoint, params, keys, clock.now_ms());
  co_return co_await send_signed(client, std::move(request), keys);
}

boost::asio::awaitable<JsonResult> bybit_get(const net::HttpClient& client, std::string endpoint, QueryParams params,
                                             ExchangeKeys keys, const platform::Clock& clock) {
  auto request = sign_bybit(endpoint, params, keys, clock.now_ms());
  co_return co_await send_signed(client, std::move(request), keys);
}

}  // namespace pellomar::sync
