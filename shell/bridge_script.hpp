#pragma once
// The bridge script as it is injected: shell/bridge.js with its start values
// (transport, token, settings) put in place of its marker.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellomar::config {
struct AppConfig;
struct Settings;
}  // namespace pellomar::config

namespace pellomar::shell {

extern const std::string_view kBridgeScript;  // shell/bridge.js, embedded at build time

// `boot` becomes the script's start values. It is written as a JSON text
// inside a string literal that the script parses, never as script itself.
std::string bridge_script(const nlohmann::json& boot);

// The settings the page sees. A build without an update key can install no
// update, so its page is given no manifest address and checks for none.
nlohmann::json page_settings(const config::AppConfig& config, const config::Settings& settings);

}  // namespace pellomar::shell
