/*
 * Turns the settings' exchange and update-manifest addresses into WebKit host patterns.
 * host_pattern() strips an http or https scheme in any letter case, then cuts the authority at the
 * first '/', '?' or '#'. It then drops the port and lowercases the host. cors_allowlist() keeps
 * each distinct result in settings order.
 */
#include "shell/cors_allowlist.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "config/settings.hpp"

namespace pellomar::shell {
namespace {

// "scheme://host/*" of an http(s) address, or nothing.
std::optional<std::string> host_pattern(std::string_view url) {
  std::string scheme;
  for (std::string_view s : {"https://", "http://"}) {
    if (url.size() >= s.size() && std::equal(s.begin(), s.end(), url.begin(), [](char a, char b) {
          return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        })) {
      scheme = std::string(s.substr(0, s.size() - 3));
      url.remove_prefix(s.size());
      break;
    }
  }
  if (scheme.empty()) return std::nullopt;
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  // An address that carries user information is refused rather than split.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // A pattern's own wildcard, or anything that is no part of a host name.
    if (u <= 0x20 || u == 0x7f || c == '*' || c == '\\') return std::nullopt;
  }
  std::string lower(host);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + lower + "/*";
}

}  // namespace

std::vector<std::string> cors_allowlist(const config::Settings& settings) {
  std::vector<std::string> out;
  for (const std::string* url : {&settings.binance_futures_rest, &settings.bybit_rest, &settings.update_manifest_url}) {
    auto pattern = host_pattern(*url);
    // Settings that share a host add one pattern; an empty or non-http address adds none.
    if (pattern && std::find(out.begin(), out.end(), *pattern) == out.end()) out.push_back(std::move(*pattern));
  }
  return out;
}

}  // namespace pellomar::shell
