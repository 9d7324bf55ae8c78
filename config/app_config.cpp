/*
 * Builds the single AppConfig from build-time macros, the embedded page table and the icon, and
 * parses semantic-version text. build_app_config names the product and window from the version
 * text, then requires that text to pass parse_semver and throws if it does not. parse_semver
 * removes the build suffix after the first '+', then the prerelease after the first '-', and reads
 * three numbers from what is left.
 */
#include "config/app_config.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

#ifndef PELLOMAR_VERSION_TEXT
#define PELLOMAR_VERSION_TEXT "1.1.9"
#endif
#ifndef PELLOMAR_UPDATE_PUBKEY
#define PELLOMAR_UPDATE_PUBKEY ""
#endif
#ifndef PELLOMAR_UPDATE_ENDPOINT
#define PELLOMAR_UPDATE_ENDPOINT ""
#endif

namespace pellomar::config {
namespace {

// Refuses empty parts and leading zeros other than a lone "0", so "01" fails and "0" passes;
// from_chars must consume the whole part, so "1x" or a value too large for uint64 fails.
bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

// Allows letters, digits, '-' and '.' only, with no dot at either end and no empty piece between
// dots, so "rc.1" passes and "rc..1" fails.
bool valid_suffix(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  return s.front() != '.' && s.back() != '.' && s.find("..") == std::string_view::npos;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemVer> parse_semver(const std::string& text) {
  std::string_view rest = text;
  SemVer v;
  // The '+' is cut first, so a '-' inside build text, as in "1.2.3+a-b", stays in build and does
  // not start a prerelease.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_suffix(v.build)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_suffix(v.pre)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  auto d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(rest.substr(0, d1), v.major) || !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(rest.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

AppConfig build_app_config() {
  AppConfig c;
  c.identifier = kIdentifier;
  // The one version text: the window and the program are named with it.
  c.product_name = "Pellomar v" PELLOMAR_VERSION_TEXT;
  auto version = parse_semver(PELLOMAR_VERSION_TEXT);
  if (!version) throw std::runtime_error("the configured version is not a semantic version: " PELLOMAR_VERSION_TEXT);
  c.version = *version;
  c.main_window = WindowConfig{kMainWindow, "index.html", c.product_name, 1400, 900, 1024, 600};
  c.updater.active = true;
  // The endpoint list stays empty unless the macro text has at least one character.
  if (*PELLOMAR_UPDATE_ENDPOINT) c.updater.endpoints.push_back(PELLOMAR_UPDATE_ENDPOINT);
  c.updater.pubkey = PELLOMAR_UPDATE_PUBKEY;
  c.shell_grant = {"event:listen", "event:unlisten", "window:on_focus_changed", "shell:open"};
  c.assets = &page_assets();
  c.icon = &window_icon_rgba();
  return c;
}

}  // namespace pellomar::config
