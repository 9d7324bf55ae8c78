/*
 * Turns address text into a Url for the clients and supplies byte-level checks used when building
 * requests. parse_url relies on Boost.URL for the syntax, narrows the result to the four schemes
 * this program speaks, and fills in the default port from the scheme. It then splits the host two
 * ways: the bare address for connecting, and the encoded form for the Host header, which carries a
 * port only when the text wrote one. resolve_reference handles redirect targets, and the other
 * helpers are pure functions over single bytes with no shared state.
 */
#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace pellomar::net {
namespace urls = boost::urls;
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes unsigned char, so every byte of 128 or more falls outside the set and is encoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Only reached after parse_url has narrowed the scheme to four, so the default branch stands for
// http and ws.
std::uint16_t port_of_scheme(urls::scheme id) {
  switch (id) {
    case urls::scheme::https:
    case urls::scheme::wss: return 443;
    default: return 80;
  }
}

}  // namespace

std::optional<Url> parse_url(std::string_view text, std::string& error) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) {
    error = "not a valid address";
    return std::nullopt;
  }
  // A reference into `parsed`, which stays alive for the rest of the function.
  const urls::url_view& u = *parsed;
  const auto id = u.scheme_id();
  if (id != urls::scheme::http && id != urls::scheme::https && id != urls::scheme::ws && id != urls::scheme::wss) {
    error = "unsupported scheme";
    return std::nullopt;
  }
  if (u.has_userinfo()) {
    error = "user information in the address";
    return std::nullopt;
  }
  Url out;
  out.scheme = std::string(urls::to_string(id));
  out.tls = id == urls::scheme::https || id == urls::scheme::wss;
  // The bare address, without brackets for IPv6, is what the resolver and SNI need; the bracketed
  // form goes to host_header below.
  out.host = u.host_address();
  if (out.host.empty()) {
    error = "no host";
    return std::nullopt;
  }
  if (u.has_port()) {
    const auto port = u.port_number();
    // A port that parses to 0 is refused, because nothing can be connected to it.
    if (port == 0) {
      error = "invalid port";
      return std::nullopt;
    }
    out.port = port;
  } else {
    out.port = port_of_scheme(id);
  }
  out.host_header = std::string(u.encoded_host());
  if (u.has_port()) out.host_header += ":" + std::to_string(out.port);
  out.target = std::string(u.encoded_target());
  if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
  return out;
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view location) {
  auto b = urls::parse_uri(base);
  auto ref = urls::parse_uri_reference(location);
  if (!b || !ref) return std::nullopt;
  urls::url out;
  if (!urls::resolve(*b, *ref, out)) return std::nullopt;
  // Fragments are never sent to a server, so none is kept from the redirect.
  out.remove_fragment();
  return std::string(out.buffer());
}

bool is_ip_literal(std::string_view host) {
  auto parsed = urls::parse_authority(host);
  if (parsed) {
    const auto type = parsed->host_type();
    if (type == urls::host_type::ipv4 || type == urls::host_type::ipv6) return true;
  }
  // When the authority parser does not take the text as an address, any colon still marks it as
  // IPv6, since host names hold none.
  return host.find(':') != std::string_view::npos;  // a bare IPv6 address
}

std::string percent_encode(std::string_view text, bool keep_escapes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // With keep_escapes, "a%2Fb" stays "a%2Fb"; without it, it becomes "a%252Fb".
    if (is_unreserved(c) ||
        (keep_escapes && c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble, then low nibble: a space (0x20) becomes "%20".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace pellomar::net
