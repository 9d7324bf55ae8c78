#pragma once
// Request signing of the two exchanges' private REST interfaces. Pure
// functions of the keys, the parameters and the timestamp.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "sync/key_store.hpp"

namespace pellomar::sync {

// Query parameters in the caller's order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kBybitRecvWindow = "20000";

// HMAC-SHA-256 of `message` under `key`, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// "name=value" pairs joined by "&". Names and values are percent-encoded
// outside the unreserved set, keeping escapes already made (Bybit's cursor),
// so ordinary symbols and numbers pass byte for byte and the signed text is
// exactly what is sent.
std::string build_query(const QueryParams& params);

struct SignedRequest {
  std::string url;
  std::vector<net::HttpHeader> headers;
  std::string signed_text;  // what the signature covers
};

// Binance: the query with "timestamp=" last, signed whole; "&signature=" after.
SignedRequest sign_binance(std::string_view endpoint, const QueryParams& params, const ExchangeKeys& keys,
                           std::int64_t timestamp_ms);
// Bybit v5: the signature over timestamp, key, receive window and query, sent
// in the X-BAPI-* headers.
SignedRequest sign_bybit(std::string_view endpoint, const QueryParams& params, const ExchangeKeys& keys,
                         std::int64_t timestamp_ms);

}  // namespace pellomar::sync
