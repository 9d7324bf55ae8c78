/*
 * Seals and opens secrets with libsodium secretbox under a key derived from a 32-byte key file,
 * the user id and the machine id. protect derives the key, creating the key file on first use,
 * then writes a version byte, a random nonce and the ciphertext with its MAC. unprotect checks the
 * length and version, derives the key without ever creating the file, and opens the value. Each
 * derived key and each copy of the key file is wiped right after use. The Base64 helpers wrap
 * libsodium's standard padded variant.
 */
#include "platform/secret_box.hpp"

#include <unistd.h>

#include <sodium.h>

#include "platform/atomic_file.hpp"
#include "platform/random.hpp"

namespace pellomar::platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeyFileBytes = 32;
constexpr std::string_view kContext = "pellomar secret box v1";

bool sodium_ready() {
  // The static local runs sodium_init once per process; a result of 1 (already initialised) counts
  // as ready as well as 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// At most 4096 bytes are read and trailing newlines and spaces are stripped; a missing or
// unreadable file gives empty text rather than a failure.
std::string machine_id(const std::string& file) {
  std::error_code ec;
  auto text = read_file(file, ec, 4096);
  if (!text) return {};
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *text;
}

}  // namespace

KeyFileSecretBox::KeyFileSecretBox(std::filesystem::path key_file, std::string machine_id_file)
    : key_file_(std::move(key_file)), machine_id_file_(std::move(machine_id_file)) {}

// Only protect passes create = true, so opening a value never makes a key file. The key is a keyed
// BLAKE2b hash (crypto_generichash) of the context, the user id and the machine id, keyed by the
// file's bytes.
std::optional<std::string> KeyFileSecretBox::derive_key(bool create, std::string& error) {
  if (!sodium_ready()) {
    error = "libsodium could not be initialised";
    return std::nullopt;
  }
  std::error_code ec;
  auto file_key = read_file(key_file_, ec, 4096);
  // Only a missing file leads to creation; any other read error falls through to the failure
  // below.
  if (!file_key && create && ec == std::errc::no_such_file_or_directory) {
    const std::string fresh = random_string(kKeyFileBytes);
    // A random result shorter than 32 bytes is treated as a failed random source.
    if (fresh.size() != kKeyFileBytes) {
      error = "the random source failed";
      return std::nullopt;
    }
    // Created only where there is none, never over a racing writer's file.
    ec = create_file_once(key_file_, fresh);
    // file_exists means another writer created the file first; that file is read back and used
    // instead.
    if (ec && ec != std::errc::file_exists) {
      error = file_error_text(ec);
      return std::nullopt;
    }
    file_key = read_file(key_file_, ec, 4096);
  }
  // A key file that exists is never replaced: the secrets sealed under it
  // open again once it is restored from a backup.
  if (!file_key || file_key->size() != kKeyFileBytes) {
    // The message names the path and says whether the file is damaged (wrong size) or unreadable,
    // with the system's reason in the second case.
    error = "Файл ключа шифрования " + key_file_.string() +
            (file_key ? " повреждён" : " не читается (" + file_error_text(ec) + ")") +
            ": он оставлен как есть. Верните его из резервной копии или уберите из папки, чтобы сохранить ключи заново.";
    return std::nullopt;
  }
  // Bind the key to this account and machine as well as to the file.
  std::string message(kContext);
  // The NUL separators keep neighbouring fields apart, so a longer user id cannot run into the
  // start of the machine id.
  message += '\0';
  message += std::to_string(::getuid());
  message += '\0';
  message += machine_id(machine_id_file_);
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     reinterpret_cast<const unsigned char*>(file_key->data()), file_key->size());
  sodium_memzero(file_key->data(), file_key->size());
  return key;
}

std::optional<std::string> KeyFileSecretBox::protect(std::string_view plain, std::string& error) {
  auto key = derive_key(true, error);
  if (!key) return std::nullopt;
  // Layout: 1 version byte, the nonce, the MAC, then the ciphertext of the same length as the
  // plaintext; with the 24-byte nonce and 16-byte MAC, a 10-byte secret seals to 51 bytes.
  std::string out(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kVersion;
  // A fresh random nonce for each seal, so sealing the same text twice gives different bytes.
  randombytes_buf(bytes + 1, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + 1 + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), bytes + 1, reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return out;
}

std::optional<SecretText> KeyFileSecretBox::unprotect(std::string_view sealed) {
  constexpr std::size_t head = 1 + crypto_secretbox_NONCEBYTES;
  // Anything shorter than version, nonce and MAC together, or with another version byte, is
  // refused before the key file is touched.
  if (sealed.size() < head + crypto_secretbox_MACBYTES || static_cast<unsigned char>(sealed[0]) != kVersion)
    return std::nullopt;
  std::string error;
  auto key = derive_key(false, error);
  // The reason is dropped: callers only learn that the value does not open.
  if (!key) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  SecretText plain;
  plain.resize(sealed.size() - head - crypto_secretbox_MACBYTES);
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + head,
                                            sealed.size() - head, bytes + 1,
                                            reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  // A nonzero result means the MAC did not match: a different key (another user, machine or key
  // file) or damaged bytes.
  if (rc != 0) return std::nullopt;
  return plain;
}

std::unique_ptr<SecretProtector> secret_protector_for(const std::filesystem::path& data_dir) {
  return std::make_unique<KeyFileSecretBox>(data_dir / "secret.key");
}

std::string base64_encode(std::string_view bytes) {
  if (!sodium_ready()) return {};
  // The encoded length includes the terminating zero that sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for at most three bytes per four characters plus slack; e.g. 8 characters give 9 bytes of
  // room, of which at most 6 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed, so any white space fails, and the end check refuses unread trailing
  // characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace pellomar::platform
