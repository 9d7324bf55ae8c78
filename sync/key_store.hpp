#pragma once
// The user's exchange API credentials in keys.json in the data folder: the
// key in clear, the secret and passphrase sealed by the platform's secret
// protection. A missing, damaged or foreign file reads as an empty store.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar {
class AppHandle;
}
namespace pellomar::platform {
class SecretProtector;
}

namespace pellomar::sync {

struct ExchangeKeys {
  std::string api_key;
  std::string api_secret;
  std::optional<std::string> passphrase;
};

// Exchange name (exact, case-sensitive) to its keys.
using KeyStore = std::map<std::string, ExchangeKeys>;

// The data folder joined with "keys.json"; empty (with the reason) when the
// platform has no data folder.
std::optional<std::filesystem::path> keys_path(const AppHandle& app, std::string& error);

// The whole store, or an empty one on any failure. Never reports or logs.
KeyStore load_keys(const AppHandle& app);

// Inserts or replaces the entry of `exchange` and rewrites the whole file,
// every entry sealed. Returns the file system's error text, or empty. A failed
// write leaves the previous file as it was.
std::string save_keys_entry(const AppHandle& app, const std::string& exchange, ExchangeKeys keys);

// The file's text as a store; empty when any part of it is invalid.
std::optional<KeyStore> parse_key_store(std::string_view text, platform::SecretProtector& protector);
// The file's text for `store`, every entry sealed; empty (with the reason)
// when sealing fails.
std::optional<std::string> serialize_key_store(const KeyStore& store, platform::SecretProtector& protector,
                                               std::string& error);

}  // namespace pellomar::sync
