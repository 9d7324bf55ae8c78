/*
 * Signs requests for the two exchanges. build_query percent-encodes the pairs in the given order,
 * and each signer computes hmac_sha256_hex under the API secret over its own text. Binance signs
 * the query with the timestamp and appends the signature to the URL; Bybit signs timestamp, key,
 * window and query and sends them as headers.
 */
#include "sync/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "net/url.hpp"

namespace pellomar::sync {

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty view may have a null data pointer, so a one-byte object stands in with a length of
  // zero.
  static const unsigned char empty = 0;
  HMAC(EVP_sha256(), key.empty() ? static_cast<const void*>(&empty) : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string build_query(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += net::percent_encode(name, true);
    out.push_back('=');
    out += net::percent_encode(value, true);
  }
  return out;
}

SignedRequest sign_binance(std::string_view endpoint, const QueryParams& params, const ExchangeKeys& keys,
                           std::int64_t timestamp_ms) {
  SignedRequest out;
  out.signed_text = build_query(params);
  // With no parameters, the signed text is just timestamp=5 for a timestamp of 5, with no leading
  // &.
  if (!out.signed_text.empty()) out.signed_text.push_back('&');
  out.signed_text += "timestamp=" + std::to_string(timestamp_ms);
  const std::string signature = hmac_sha256_hex(keys.api_secret.view(), out.signed_text);
  // The signature follows the signed text and is not part of it.
  out.url = std::string(endpoint) + "?" + out.signed_text + "&signature=" + signature;
  out.headers = {{"X-MBX-APIKEY", keys.api_key}};
  return out;
}

SignedRequest sign_bybit(std::string_view endpoint, const QueryParams& params, const ExchangeKeys& keys,
                         std::int64_t timestamp_ms) {
  SignedRequest out;
  const std::string timestamp = std::to_string(timestamp_ms);
  const std::string query = build_query(params);
  // The parts are joined without separators: timestamp 5, key K and query a=1 sign 5K20000a=1.
  out.signed_text = timestamp + keys.api_key + std::string(kBybitRecvWindow) + query;
  const std::string signature = hmac_sha256_hex(keys.api_secret.view(), out.signed_text);
  out.url = std::string(endpoint);
  if (!query.empty()) out.url += "?" + query;
  out.headers = {{"X-BAPI-API-KEY", keys.api_key},
                 {"X-BAPI-TIMESTAMP", timestamp},
                 {"X-BAPI-RECV-WINDOW", std::string(kBybitRecvWindow)},
                 {"X-BAPI-SIGN", signature}};
  return out;
}

}  // namespace pellomar::sync
