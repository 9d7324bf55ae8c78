#pragma once
// Addresses the clients accept (http, https, ws, wss) and the text helpers
// that build request addresses and headers safely.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar::net {

struct Url {
  std::string scheme;       // lower case: http, https, ws or wss
  std::string host;         // for the resolver and SNI: no brackets around IPv6
  std::string host_header;  // for the Host header: brackets, and the port unless it is the default
  std::uint16_t port = 0;
  std::string target;       // path and query as sent, "/" when the path is empty
  bool tls = false;
};

// Parses an absolute address. Refuses other schemes, user information, a
// missing host and anything that is not a valid URI; `error` says why.
std::optional<Url> parse_url(std::string_view text, std::string& error);

// The absolute address that `location` (a redirect target) names relative to
// `base`; empty when it names none.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view location);

// Whether `host` is an IPv4 or IPv6 address rather than a name.
bool is_ip_literal(std::string_view host);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~).
// With `keep_escapes`, a "%" followed by two hexadecimal digits is taken as an
// escape already made and kept; any other "%" is encoded.
std::string percent_encode(std::string_view text, bool keep_escapes = false);

// Whether `value` can be carried in a header field: no byte below 32 except
// tab, and no 127 (so no CR or LF can split the header).
bool valid_header_value(std::string_view value);
// Whether `name` is a header field name (an RFC 9110 token).
bool valid_header_name(std::string_view name);

}  // namespace pellomar::net
