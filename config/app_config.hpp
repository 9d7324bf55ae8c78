#pragma once
// The application configuration: identity, the one window, the shell operations
// the page may call, the update feed, the embedded page and the window icon.
// Built once at start-up, read-only after.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/assets_icon.hpp"

namespace pellomar::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // after '-', empty when none
  std::string build;  // after '+', empty when none
  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (numbers without leading zeros).
std::optional<SemVer> parse_semver(const std::string& text);

struct WindowConfig {
  std::string label;
  std::string content;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct UpdaterConfig {
  bool active = true;
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public key file, Base64
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  SemVer version;
  WindowConfig main_window;
  UpdaterConfig updater;
  // Shell operations the page of the main window may call.
  std::vector<std::string> shell_grant;
  // The page's files, served to the window by path.
  const AssetTable* assets = nullptr;
  const IconPixels* icon = nullptr;
};

// Builds the configuration; throws std::runtime_error when it is invalid
// (a version that is not a semantic version).
AppConfig build_app_config();

inline constexpr const char* kIdentifier = "com.dorvik.pellomar.app";
inline constexpr const char* kMainWindow = "main";

}  // namespace pellomar::config
