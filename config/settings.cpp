/*
 * Reads settings.json as JSON and lays its string values over the built-in Settings. for_each_key
 * is the one list that pairs each JSON key with its field, and both page_view and
 * apply_settings_json walk it. A field left out of that list is neither read from the file nor
 * shown to the page. load_settings reads the file and hands its text to apply_settings_json.
 */
#include "config/settings.hpp"

#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace pellomar::config {
namespace {

template <class F>
void for_each_key(Settings& s, F&& f) {
  f("binance_futures_rest", s.binance_futures_rest);
  f("binance_spot_rest", s.binance_spot_rest);
  f("binance_spot_ws", s.binance_spot_ws);
  f("bybit_rest", s.bybit_rest);
  f("bybit_ws", s.bybit_ws);
  f("terminal_base", s.terminal_base);
  f("update_manifest_url", s.update_manifest_url);
  f("link_terminal_signup", s.link_terminal_signup);
  f("link_community_chat", s.link_community_chat);
  f("webfont_css", s.webfont_css);
  f("extra_ca_file", s.extra_ca_file);
  f("update_platform", s.update_platform);
}

}  // namespace

nlohmann::json Settings::page_view() const {
  nlohmann::json out = nlohmann::json::object();
  // for_each_key takes a non-const Settings&, so this const method walks a copy.
  Settings copy = *this;
  for_each_key(copy, [&](const char* key, std::string& value) {
    // Every listed key reaches the page except extra_ca_file.
    if (std::string_view(key) != "extra_ca_file") out[key] = value;
  });
  return out;
}

bool apply_settings_json(Settings& base, const std::string& text, std::string& error) {
  // A file nested past any use is refused as it is read, before a deep
  // document is built: the JSON library walks one by recursion.
  constexpr int kMaxDepth = 64;
  bool too_deep = false;
  // The callback returns false, discarding the element, once depth passes 64. The |= keeps
  // too_deep set, so every later element is discarded as well. With the last argument false,
  // malformed text gives a discarded value instead of an exception.
  nlohmann::json doc = nlohmann::json::parse(
      text, [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return !(too_deep |= depth > kMaxDepth); },
      false);
  if (too_deep) {
    error = "settings.json nests deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  if (doc.is_discarded() || !doc.is_object()) {
    error = "settings.json is not a JSON object";
    return false;
  }
  Settings next = base;
  for_each_key(next, [&](const char* key, std::string& value) {
    auto it = doc.find(key);
    // A key that is absent, or whose value is a number, object or null, leaves the field as it was
    // in base.
    if (it != doc.end() && it->is_string()) value = it->get<std::string>();
  });
  base = std::move(next);
  return true;
}

Settings load_settings(const std::filesystem::path& dir, std::string& warning) {
  Settings s;
  std::ifstream in(dir / "settings.json", std::ios::binary);
  // A missing or unreadable file yields the defaults and leaves warning untouched.
  if (!in) return s;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string error;
  // On failure s still holds the defaults, since apply_settings_json changes it only on success.
  if (!apply_settings_json(s, buf.str(), error)) warning = "[SETTINGS] " + error + "; using the built-in defaults";
  return s;
}

}  // namespace pellomar::config
