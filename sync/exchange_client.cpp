/*
 * Sends signed GET requests to Binance and Bybit and turns each reply into a JSON value or a
 * user-facing error text. binance_get and bybit_get both run signed_get, which loops over
 * attempts: it waits on the optional RequestPace, signs with the local clock plus a TimeOffset,
 * and sends through send_signed. It then waits out rate limits or, on a timestamp refusal, reads
 * the exchange's time once and signs again. A TimeOffset passed in by the caller keeps a learned
 * difference for later calls; without one, the difference lasts only this request.
 */
#include "sync/exchange_client.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "host/runtime.hpp"
#include "net/json_reply.hpp"
#include "net/url.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {
namespace {

enum class Exchange { Binance, Bybit };

const char* name_of(Exchange e) { return e == Exchange::Binance ? "Binance" : "Bybit"; }

// The endpoint's path, which error texts quote instead of the signed address
// (its query carries the timestamp and signature).
std::string path_of(std::string_view endpoint) {
  const auto scheme = endpoint.find("://");
  const auto slash = endpoint.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(slash == std::string_view::npos ? std::string_view("/") : endpoint.substr(slash));
}

std::string host_of(std::string_view endpoint) {
  const auto path = path_of(endpoint);
  return std::string(endpoint.substr(0, endpoint.size() - path.size()));
}

// How long a rate limit (HTTP 429, or 418 for an address banned a while)
// may be waited out before a request is asked again; longer waits are said.
constexpr long long kRetryAfterBoundMs = 10'000;
constexpr int kRetryAfterTries = 3;
// A 429 that does not say how long: waited out 1, 2, 4, 8 and 16 s.
constexpr long long kBackOffFirstMs = 1'000;
constexpr int kBackOffTries = 5;

struct Sent {
  JsonResult result;
  int status = 0;
  // Set only for HTTP 429 or 418; it is -1 when Retry-After is absent, negative or not a whole
  // number of seconds.
  std::optional<long long> retry_after_ms{};  // of a rate-limit answer
};

boost::asio::awaitable<Sent> send_signed(Exchange exchange, const net::HttpClient& client,
                                         SignedRequest signed_request, const std::string& endpoint,
                                         const ExchangeKeys& keys) {
  if (!net::valid_header_value(keys.api_key))
    co_return Sent{JsonResult{std::nullopt, "the API key holds a control character and cannot be sent"}};
  net::HttpRequest request;
  // Copied before the move, so that the failure text below can still find the full signed address.
  const std::string url = signed_request.url;
  request.url = std::move(signed_request.url);
  request.headers = std::move(signed_request.headers);
  auto result = co_await client.send(std::move(request));
  if (!result) {
    // The client names the address it failed on: the path alone is quoted.
    std::string text = std::move(result.error.text);
    // Every occurrence is replaced, so neither the timestamp nor the signature reaches the error
    // text.
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.replace(at, url.size(), path_of(endpoint));
    co_return Sent{JsonResult{std::nullopt, std::move(text)}};
  }
  Sent sent;
  sent.status = result.response->status;
  sent.result.limits = limit_headers(*result.response);
  if (sent.status == 429 || sent.status == 418) {
    long long wait = -1;
    if (const std::string* after = result.response->header("Retry-After"))
      if (auto seconds = fields::parse_integer_text(*after); seconds && *seconds >= 0) wait = *seconds * 1000;
    sent.retry_after_ms = wait;
  }
  // The status is not looked at otherwise: exchanges answer errors as JSON.
  auto read = net::read_json(result.response->body);
  if (read.refusal == net::JsonRefusal::not_json) {
    // On both refusal paths body_bytes stays unset; only a parsed reply carries its size for
    // quoted_reply.
    sent.result.error = fmt::format("{}: HTTP {}, ответ не JSON ({})", name_of(exchange), sent.status, path_of(endpoint));
    co_return sent;
  }
  if (read.refusal == net::JsonRefusal::too_deep) {
    sent.result.error = fmt::format("{}: HTTP {}, ответ биржи не читается: {} ({})", name_of(exchange), sent.status,
                                    net::too_deep_text(), path_of(endpoint));
    co_return sent;
  }
  sent.result.value = std::move(read.value);
  sent.result.body_bytes = result.response->body.size();
  co_return sent;
}

// Whether the exchange refused the request for its timestamp.
bool refused_for_time(Exchange exchange, const JsonResult& r) {
  if (!r.value || !r.value->is_object()) return false;
  // Binance reports this refusal as code -1021, Bybit as retCode 10002.
  return exchange == Exchange::Binance ? fields::whole_number(*r.value, "code") == -1021
                                       : fields::whole_number(*r.value, "retCode") == 10002;
}

// The exchange's own time, from its public time request.
boost::asio::awaitable<std::optional<std::int64_t>> server_time(Exchange exchange, const net::HttpClient& client,
                                                                const std::string& endpoint) {
  net::HttpRequest request;
  request.url = host_of(endpoint) + (exchange == Exchange::Binance ? "/fapi/v1/time" : "/v5/market/time");
  auto result = co_await client.send(std::move(request));
  if (!result) co_return std::nullopt;
  auto read = net::read_json(result.response->body);
  if (!read.value || !read.value->is_object()) co_return std::nullopt;
  auto ms = fields::whole_number(*read.value, exchange == Exchange::Binance ? "serverTime" : "time");
  // A missing, non-integer or non-positive time counts as no answer.
  if (!ms || *ms <= 0) co_return std::nullopt;
  co_return ms;
}

using Signer = SignedRequest (*)(std::string_view, const QueryParams&, const ExchangeKeys&, std::int64_t);

boost::asio::awaitable<void> pause(RequestPace* pace, long long ms) {
  // With a pace the wait goes through it; without one it is a plain sleep.
  if (pace) co_await pace->wait(ms);
  else co_await sleep_for_ms(ms);
}

boost::asio::awaitable<JsonResult> signed_get(Exchange exchange, const net::HttpClient& client, std::string endpoint,
                                              QueryParams params, ExchangeKeys keys, const platform::Clock& clock,
                                              TimeOffset* shared, RequestPace* pace) {
  const Signer sign = exchange == Exchange::Binance ? &sign_binance : &sign_bybit;
  TimeOffset own;
  // The caller's offset, when given, keeps what is learned here for its later requests.
  TimeOffset& offset = shared ? *shared : own;
  bool time_asked = false;
  // Announced waits and blind back-offs have separate budgets: up to 3 of the first and 5 of the
  // second per request.
  int waits = 0, back_offs = 0;
  for (;;) {
    // Pacing runs before every attempt, retries included, and Binance passes the endpoint's
    // weight.
    if (pace && exchange == Exchange::Binance) co_await pace->before_binance(binance_weight(path_of(endpoint)));
    if (pace && exchange == Exchange::Bybit) co_await pace->before_bybit();
    const std::int64_t sent_at = clock.now_ms();
    // The request is signed again on each attempt, so a retry carries a fresh timestamp and the
    // current offset.
    auto sent = co_await send_signed(exchange, client, sign(endpoint, params, keys, sent_at + offset.ms), endpoint, keys);
    if (pace) pace->after(sent.result.limits);
    if (sent.retry_after_ms) {
      const long long wait = *sent.retry_after_ms;
      // Example: Retry-After "5" gives 5000 ms, within the 10 s bound, so the request waits and is
      // sent again. A Retry-After of 0 still pauses 100 ms.
      if (wait >= 0 && wait <= kRetryAfterBoundMs && waits < kRetryAfterTries) {
        ++waits;
        co_await pause(pace, std::max(wait, 100LL));
        continue;
      }
      // The pauses go 1000 << 0..4, i.e. 1, 2, 4, 8 and 16 s. A 418 without a usable Retry-After
      // is not retried.
      if (wait < 0 && sent.status == 429 && back_offs < kBackOffTries) {
        co_await pause(pace, kBackOffFirstMs << back_offs++);
        continue;
      }
      // The exchange's own words first, when it gave them.
      std::string said = "слишком много запросов";
      if (sent.result.value && sent.result.value->is_object())
        if (auto msg = fields::text_view(*sent.result.value, exchange == Exchange::Binance ? "msg" : "retMsg", "");
            !msg.empty())
          said = std::string(msg);
      // A known wait is rounded up to whole seconds, e.g. 12500 ms gives "13 с"; an unknown one
      // says "later".
      co_return JsonResult{std::nullopt,
                           wait < 0 ? fmt::format("{} ошибка: {} (HTTP {}), повторите позже", name_of(exchange), said,
                                                  sent.status)
                                    : fmt::format("{} ошибка: {} (HTTP {}), повторите через {} с", name_of(exchange),
                                                  said, sent.status, (wait + 999) / 1000)};
    }
    // Any answer other than a timestamp refusal is returned as is, including the exchange's other
    // errors.
    if (!refused_for_time(exchange, sent.result)) co_return std::move(sent.result);
    // The computer's clock and the exchange's differ: read the exchange's
    // time once, sign with the difference and ask again.
    if (!time_asked && !offset.known) {
      time_asked = true;
      if (auto server = co_await server_time(exchange, client, endpoint)) {
        const std::int64_t mid = sent_at + (clock.now_ms() - sent_at) / 2;
        offset.ms = *server - mid;
        offset.known = true;
        continue;
      }
    }
    // The exchange's time could not be read: the original refusal goes back to the caller.
    if (!offset.known) co_return std::move(sent.result);
    // Refused even with an offset: the clock difference is reported instead, at least 1 s, e.g.
    // offset -2400 ms gives "2 с".
    const long long seconds = std::max<long long>(1, std::llround(std::fabs(static_cast<double>(offset.ms)) / 1000.0));
    co_return JsonResult{std::nullopt,
                         fmt::format("{}: часы компьютера расходятся с биржей на {} с", name_of(exchange), seconds)};
  }
}

}  // namespace

// Gives the first element that is not an object, counted from 1, e.g. [{}, 5] names element 2; it
// gives nothing when every element is an object.
std::optional<std::string> non_record_refusal(std::string_view exchange, std::string_view endpoint,
                                              const nlohmann::json& rows) {
  std::size_t at = 0;
  for (const auto& row : rows) {
    if (!row.is_object())
      return fmt::format("{}: ответ биржи не читается ({}, элемент {} не запись)", exchange, path_of(endpoint), at + 1);
    ++at;
  }
  return std::nullopt;
}

// `error` is written only when the body is refused; the returned value is the reader's, empty or
// not.
std::optional<nlohmann::json> public_reply_json(const std::string& body, std::string& error) {
  auto read = net::read_json(body);
  if (read.refusal == net::JsonRefusal::not_json) error = std::string(kDecodeErrorText);
  if (read.refusal == net::JsonRefusal::too_deep) error = "ответ биржи не читается: " + net::too_deep_text();
  return std::move(read.value);
}

// A missing, unparseable or negative weight or limit count stays unset; an unparseable reset time
// becomes 0.
LimitHeaders limit_headers(const net::HttpResponse& response) {
  LimitHeaders out;
  if (const std::string* used = response.header("X-MBX-USED-WEIGHT-1M"))
    if (auto n = fields::parse_integer_text(*used); n && *n >= 0) out.used_weight_1m = *n;
  if (const std::string* left = response.header("X-Bapi-Limit-Status"))
    if (auto n = fields::parse_integer_text(*left); n && *n >= 0) out.limit_left = *n;
  if (const std::string* reset = response.header("X-Bapi-Limit-Reset-Timestamp"))
    out.limit_reset_ms = fields::parse_integer_text(*reset).value_or(0);
  return out;
}

// Like bybit_get below, a thin entry into signed_get with the exchange fixed.
boost::asio::awaitable<JsonResult> binance_get(const net::HttpClient& client, std::string endpoint,
                                               QueryParams params, ExchangeKeys keys, const platform::Clock& clock,
                                               TimeOffset* offset, RequestPace* pace) {
  co_return co_await signed_get(Exchange::Binance, client, std::move(endpoint), std::move(params), std::move(keys),
                                clock, offset, pace);
}

boost::asio::awaitable<JsonResult> bybit_get(const net::HttpClient& client, std::string endpoint, QueryParams params,
                                             ExchangeKeys keys, const platform::Clock& clock, TimeOffset* offset,
                                             RequestPace* pace) {
  co_return co_await signed_get(Exchange::Bybit, client, std::move(endpoint), std::move(params), std::move(keys),
                                clock, offset, pace);
}

}  // namespace pellomar::sync
