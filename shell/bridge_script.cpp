#include "shell/bridge_script.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/settings.hpp"

namespace pellomar::shell {

std::string bridge_script(const nlohmann::json& boot) {
  constexpr std::string_view marker = "/*@BOOT@*/null";
  std::string script(kBridgeScript);
  auto at = script.find(marker);
  if (at == std::string::npos) throw std::logic_error("bridge.js has no start-value marker");
  // ASCII-only JSON, then that text as a JSON string: a valid script string
  // literal whatever the settings hold.
  std::string text = boot.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string literal = nlohmann::json(text).dump(-1, ' ', true);
  script.replace(at, marker.size(), "JSON.parse(" + literal + ")");
  return script;
}

nlohmann::json page_settings(const config::AppConfig& config, const config::Settings& settings) {
  nlohmann::json view = settings.page_view();
  if (config.updater.pubkey.empty()) view["update_manifest_url"] = "";
  return view;
}

}  // namespace pellomar::shell
