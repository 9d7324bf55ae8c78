#pragma once
// Outside addresses of the program. Built-in defaults are the real hosts; an
// optional settings.json in the data folder overrides them key by key.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellomar::config {

struct Settings {
  std::string binance_futures_rest = "https://fapi.binance.com";
  std::string binance_spot_rest = "https://api.binance.com";
  std::string binance_spot_ws = "wss://stream.binance.com:9443";
  std::string bybit_rest = "https://api.bybit.com";
  std::string bybit_ws = "wss://stream.bybit.com";
  std::string terminal_base = "http://127.0.0.1:5005";
  std::string update_manifest_url =
      "https://raw.githubusercontent.com/dorvik-labs/pellomar-releases/main/latest.json";
  std::string link_terminal_signup = "https://tarvel.app/signup";
  std::string link_community_chat = "https://t.me/pellomar_chat";
  std::string webfont_css =
      "https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&family=JetBrains+Mono:wght@400;500&display=swap";
  std::string extra_ca_file;  // empty: the system store only
  // The platform key of the update manifest entry for this build.
  std::string update_platform = "linux-x86_64";

  // The keys the page may see (everything but the CA file).
  nlohmann::json page_view() const;
};

// Applies the JSON object `text` over `base`. Unknown keys and keys whose value
// is not a string are ignored. Returns false (and says why) when the text is
// not a JSON object; `base` is then unchanged.
bool apply_settings_json(Settings& base, const std::string& text, std::string& error);

// Reads `dir`/settings.json over the defaults. A missing file gives the
// defaults; a malformed one is ignored, and `warning` gets the line for the
// log (the caller writes it: this folder sits beside platform/ and cannot).
Settings load_settings(const std::filesystem::path& dir, std::string& warning);

}  // namespace pellomar::config
