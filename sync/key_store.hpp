#pragma once
// The user's exchange API credentials in keys.json in the data folder: the
// key in clear, the secret and passphrase sealed by the platform's secret
// protection. Entries are read one by one: one that cannot be opened (damaged,
// sealed by another account or under a lost key file) is kept as stored and
// written back unchanged, so a key file restored later opens it again.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret_memory.hpp"

namespace pellomar {
class AppHandle;
}
namespace pellomar::platform {
class SecretProtector;
}

namespace pellomar::sync {

// The secret and the passphrase are held in wiped storage.
struct ExchangeKeys {
  std::string api_key;
  platform::SecretText api_secret;
  std::optional<platform::SecretText> passphrase;
};

// Exchange name (exact, case-sensitive) to its keys.
using KeyStore = std::map<std::string, ExchangeKeys>;

// What keys.json holds.
struct KeyFile {
  KeyStore keys;                                // the entries that opened
  std::map<std::string, std::string> unopened;  // name -> the entry's JSON as stored
  bool unreadable = false;  // not a JSON object at all: set aside at the next save
};

// The name a save gives an unreadable keys.json before it writes a new one.
inline constexpr const char* kUnreadableKeysName = "keys.json.unreadable";

// The data folder joined with "keys.json", or why the platform has no data
// folder.
Result<std::filesystem::path> keys_path(const AppHandle& app);

// The entries that open; none on any failure. Never reports or logs.
KeyStore load_keys(const AppHandle& app);

// The whole file; a missing one holds nothing. Fails only when the file is
// there but cannot be read.
Result<KeyFile> read_key_file(const AppHandle& app);

// Inserts or replaces the entry of `exchange` and rewrites the whole file,
// every entry sealed, the unopened ones as they were stored. Fails with the
// file system's error text. A failed write leaves the previous file as it
// was; an unreadable one is first set aside under a name of its own.
Result<void> save_keys_entry(const AppHandle& app, const std::string& exchange, ExchangeKeys keys);

// The file's text, entry by entry.
KeyFile parse_key_file(std::string_view text, platform::SecretProtector& protector);
// The file's text: every opened entry sealed, every unopened one as stored.
Result<std::string> serialize_key_file(const KeyFile& file, platform::SecretProtector& protector);

}  // namespace pellomar::sync
