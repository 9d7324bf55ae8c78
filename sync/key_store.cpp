/*
 * Reads and writes keys.json, which maps each exchange name to its API key, secret and optional
 * passphrase. Secret fields are sealed by a SecretProtector tied to the file's directory and
 * stored as base64, with "protected" marking them. Parsing sorts entries into opened keys and raw
 * unopened text. Writing seals every opened entry and copies unopened ones back unchanged.
 * save_keys_entry reads the file, merges one exchange, serializes, sets an unreadable file aside
 * under a free name, then writes atomically.
 */
#include "sync/key_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "net/json_reply.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/secret_box.hpp"
#include "platform/utf8.hpp"

namespace pellomar::sync {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Any failure (bad base64, unseal refused, invalid UTF-8) gives nullopt, which sends the whole
// entry to unopened.
std::optional<platform::SecretText> open_sealed(const ordered_json& value, platform::SecretProtector& protector) {
  auto sealed = platform::base64_decode(value.get_ref<const std::string&>());
  if (!sealed) return std::nullopt;
  auto plain = protector.unprotect(*sealed);
  if (!plain || !platform::valid_utf8(plain->view())) return std::nullopt;
  return plain;
}

// An entry needs string api_key and api_secret; "protected", if present, must be boolean and
// defaults to plain text; a null or absent passphrase means none.
std::optional<ExchangeKeys> parse_entry(const ordered_json& entry, platform::SecretProtector& protector) {
  if (!entry.is_object()) return std::nullopt;
  auto key = entry.find("api_key");
  auto secret = entry.find("api_secret");
  if (key == entry.end() || !key->is_string() || secret == entry.end() || !secret->is_string()) return std::nullopt;
  bool is_protected = false;
  if (auto p = entry.find("protected"); p != entry.end()) {
    if (!p->is_boolean()) return std::nullopt;
    is_protected = p->get<bool>();
  }
  ExchangeKeys out;
  out.api_key = key->get<std::string>();
  if (auto pass = entry.find("passphrase"); pass != entry.end() && !pass->is_null()) {
    if (!pass->is_string()) return std::nullopt;
    if (is_protected) {
      out.passphrase = open_sealed(*pass, protector);
      if (!out.passphrase) return std::nullopt;
    } else {
      out.passphrase = platform::SecretText(pass->get_ref<const std::string&>());
    }
  }
  if (is_protected) {
    auto plain = open_sealed(*secret, protector);
    if (!plain) return std::nullopt;
    out.api_secret = std::move(*plain);
  } else {
    out.api_secret = secret->get_ref<const std::string&>();
  }
  return out;
}

Result<std::string> seal(std::string_view plain, platform::SecretProtector& protector) {
  std::string error;
  auto sealed = protector.protect(plain, error);
  if (!sealed) return Error{error};
  return platform::base64_encode(*sealed);
}

// Every entry written is sealed and marked protected, with passphrase null when absent, so
// parse_entry reads it back unchanged.
Result<ordered_json> sealed_entry(const ExchangeKeys& keys, platform::SecretProtector& protector) {
  ordered_json entry = ordered_json::object();
  entry["api_key"] = keys.api_key;
  auto secret = seal(keys.api_secret.view(), protector);
  if (!secret) return secret.failure();
  entry["api_secret"] = *secret;
  entry["passphrase"] = nullptr;
  if (keys.passphrase) {
    auto pass = seal(keys.passphrase->view(), protector);
    if (!pass) return pass.failure();
    entry["passphrase"] = *pass;
  }
  entry["protected"] = true;
  return entry;
}

// A free name beside keys.json for an unreadable one, so that nothing set
// aside earlier is replaced.
fs::path set_aside_name(const fs::path& path) {
  // Tries the bare name first, then ".1", ".2", and so on; symlink_status makes even a dangling
  // symlink count as taken.
  fs::path candidate = path.parent_path() / kUnreadableKeysName;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = path.parent_path() / (std::string(kUnreadableKeysName) + "." + std::to_string(n));
  return candidate;
}

}  // namespace

Result<fs::path> keys_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return dir.failure();
  return *dir / "keys.json";
}

KeyFile parse_key_file(std::string_view text, platform::SecretProtector& protector) {
  KeyFile file;
  auto read = net::read_ordered_json(text);
  // A file that is not a JSON object yields no keys, only the unreadable flag.
  if (!read || !read->is_object()) {
    file.unreadable = true;
    return file;
  }
  for (const auto& [name, entry] : read->items()) {
    if (auto keys = parse_entry(entry, protector)) file.keys.insert_or_assign(name, std::move(*keys));
    else file.unopened.insert_or_assign(name, entry.dump());
  }
  return file;
}

Result<std::string> serialize_key_file(const KeyFile& file, platform::SecretProtector& protector) {
  ordered_json doc = ordered_json::object();
  for (const auto& [name, keys] : file.keys) {
    auto entry = sealed_entry(keys, protector);
    if (!entry) return entry.failure();
    doc[name] = std::move(*entry);
  }
  // Written back as they were read: they may open again with the right key file.
  for (const auto& [name, raw] : file.unopened)
    if (!file.keys.count(name)) doc[name] = ordered_json::parse(raw);
  // dump throws on strings that are not valid UTF-8, such as an unchecked api_key; that becomes an
  // error instead of an exception.
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
}

Result<KeyFile> read_key_file(const AppHandle& app) {
  auto path = keys_path(app);
  if (!path) return path.failure();
  std::error_code ec;
  auto text = platform::read_file(*path, ec);
  if (!text) {
    // A missing file is an empty KeyFile, not a failure.
    if (ec == std::errc::no_such_file_or_directory) return KeyFile{};
    return Error{platform::file_error_text(ec)};
  }
  auto protector = platform::secret_protector_for(path->parent_path());
  return parse_key_file(*text, *protector);
}

KeyStore load_keys(const AppHandle& app) {
  auto file = read_key_file(app);
  // Every failure, including a read error, is reduced to an empty store here.
  return file ? std::move(file->keys) : KeyStore{};
}

namespace {

// A key sent in a header, or signed, cannot hold a line break or a zero
// byte: such a value is a paste gone wrong, refused before it is stored.
std::optional<std::string> unsendable_field(const ExchangeKeys& keys) {
  // The explicit length of 3 keeps the NUL in the searched set; the bare literal would end before
  // it.
  auto bad = [](std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  // Names only the first bad field, checking API Key, then API Secret, then Passphrase.
  const char* field = bad(keys.api_key)                                ? "API Key"
                      : bad(keys.api_secret.view())                    ? "API Secret"
                      : keys.passphrase && bad(keys.passphrase->view()) ? "Passphrase"
                                                                        : nullptr;
  if (!field) return std::nullopt;
  return fmt::format("Поле «{}» содержит перевод строки, возврат каретки или нулевой символ; ключи не сохранены",
                     field);
}

}  // namespace

Result<void> save_keys_entry(const AppHandle& app, const std::string& exchange, ExchangeKeys keys) {
  if (auto refused = unsendable_field(keys)) return Error{std::move(*refused)};
  auto path = keys_path(app);
  if (!path) return path.failure();
  // A file that is there but cannot be read is never written over.
  auto file = read_key_file(app);
  if (!file) return file.failure();
  file->keys.insert_or_assign(exchange, std::move(keys));
  // The new keys replace any unopened entry of that exchange.
  file->unopened.erase(exchange);
  (void)platform::create_private_dir(path->parent_path());
  auto protector = platform::secret_protector_for(path->parent_path());
  auto text = serialize_key_file(*file, *protector);
  if (!text) return text.failure();
  // Serializing comes before the rename, so a sealing failure leaves the unreadable file where it
  // was.
  if (file->unreadable) {
    const fs::path aside = set_aside_name(*path);
    std::error_code ec;
    fs::rename(*path, aside, ec);
    if (ec) return Error{platform::file_error_text(ec)};
    platform::log_err("[KEYS] keys.json could not be read; it was kept as " + aside.string());
  }
  // Mode 0600 leaves the file readable and writable by its owner only.
  if (auto ec = platform::write_file_atomic(*path, *text, 0600)) return Error{platform::file_error_text(ec)};
  return {};
}

}  // namespace pellomar::sync
