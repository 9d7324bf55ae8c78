/*
 * Computes the client's half of the WebSocket opening handshake: a random Base64 key for the
 * request, and the checks on the server's answer. The expected Sec-WebSocket-Accept is the SHA-1
 * of the key followed by the protocol's fixed GUID, in Base64.
 */
#include "net/detail/ws_handshake.hpp"

#include <strings.h>

#include <openssl/sha.h>

#include "platform/random.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::net::detail {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated header value lists `token`.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    // Tokens match case-insensitively after spaces and tabs are trimmed, so "keep-alive, Upgrade"
    // lists upgrade.
    if (item.size() == token.size() && ::strncasecmp(item.data(), token.data(), token.size()) == 0) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string ws_request_key() {
  const std::string bytes = platform::random_string(16);
  // A short read from the random source gives an empty key rather than a shorter one.
  return bytes.size() == 16 ? platform::base64_encode(bytes) : std::string();
}

std::string ws_accept_for(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return platform::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string ws_upgrade_error(unsigned status, std::string_view upgrade, std::string_view connection,
                             std::string_view accept, std::string_view key, std::string_view extensions) {
  // The checks run in order and report the first failure, so a status other than 101 is reported
  // before any header is looked at.
  if (status != 101) return "the server declined the upgrade (HTTP " + std::to_string(status) + ")";
  if (!has_token(upgrade, "websocket")) return "the server's answer does not upgrade to websocket";
  if (!has_token(connection, "upgrade")) return "the server's answer does not keep the connection for the upgrade";
  // The accept value is compared whole after trimming, case-sensitively as Base64 requires.
  if (trim(accept) != ws_accept_for(key)) return "the server's Sec-WebSocket-Accept does not match the key";
  if (!trim(extensions).empty())
    return "the server turned on the extension `" + std::string(trim(extensions)) + "`, which the client did not ask for";
  return {};
}

}  // namespace pellomar::net::detail
