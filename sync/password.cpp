/*
 * Keeps the lock password as a 53-byte file: a form byte of 1, the PBKDF2 iteration count in four
 * little-endian bytes, a 16-byte random salt and the 32-byte PBKDF2-HMAC-SHA-256 hash. create and
 * change first ask unusable(), so a folder, an unreadable file or a damaged file is explained
 * instead of being overwritten or refused without a reason. change also needs verify() to pass for
 * the old password. verify() recomputes the hash with the stored salt and count, and an older
 * 32-byte file, a bare SHA-256, is rewritten in the current form once it matches.
 */
#include "sync/password.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace pellomar::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
constexpr const char* kTooShort = "Пароль слишком короткий (мин. 4 символа)";

// Returns an empty string when the derivation fails. Callers tell that case by its size, and
// equal_constant_time never matches it.
std::string pbkdf2(std::string_view password, std::string_view salt, std::uint32_t iterations) {
  std::string out(kHashSize, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(kHashSize, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                 nullptr) != 1)
    return {};
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Requiring a non-empty side keeps the empty result of a failed hash from ever counting as a
  // match. CRYPTO_memcmp takes the same time wherever the bytes differ.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<fs::path> pass_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return dir.failure();
  return *dir / "password.hash";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For example, "абв" is 6 bytes
// but 3 code points, so write() refuses it as shorter than 4.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string encode_password_file(std::string_view password, std::string_view salt, std::uint32_t iterations) {
  const std::string hash = pbkdf2(password, salt, iterations);
  if (hash.size() != kHashSize || salt.size() != kSaltSize) return {};
  std::string out;
  out.reserve(kPasswordFileSize);
  out.push_back('\x01');
  // Little-endian, lowest byte first: 600000 is 0x000927C0, written as C0 27 09 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((iterations >> (8 * i)) & 0xFF));
  out += salt;
  out += hash;
  return out;
}

namespace {

// The form of the file's bytes: the current form, the older one, or neither.
bool known_form(const std::string& content) {
  // The older form has no header, so its size alone marks it.
  if (content.size() == kLegacyPasswordFileSize) return true;
  if (content.size() != kPasswordFileSize) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(content.data());
  const std::uint32_t iterations = std::uint32_t(b[1]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]) << 16 |
                                   std::uint32_t(b[4]) << 24;
  // A count of zero is taken as damage as well.
  return b[0] == 1 && iterations != 0 && iterations <= kMaxPasswordIterations;
}

constexpr const char* kWhatToDo =
    "Переименуйте или удалите его и задайте пароль заново при следующем входе. Ключи бирж хранятся отдельно "
    "и останутся на месте.";

}  // namespace

std::optional<std::string> PasswordStore::unusable() const {
  std::error_code ec;
  // Uses symlink_status, so a link whose target is gone counts as a file that is there and goes on
  // to the read below.
  if (!fs::exists(fs::symlink_status(file_, ec))) return std::nullopt;
  if (fs::is_directory(file_, ec))
    return fmt::format("На месте файла пароля {} лежит папка, пароль проверить нельзя. {}", file_.string(), kWhatToDo);
  auto content = platform::read_file(file_, ec, 4096);
  if (!content)
    return fmt::format("Файл пароля {} не читается ({}), пароль проверить нельзя. {}", file_.string(),
                       platform::file_error_text(ec), kWhatToDo);
  if (!known_form(*content))
    return fmt::format("Файл пароля {} повреждён ({} байт), пароль проверить нельзя. {}", file_.string(),
                       content->size(), kWhatToDo);
  return std::nullopt;
}

bool PasswordStore::is_set() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

Result<void> PasswordStore::write(std::string_view password) {
  if (code_points(password) < 4) return Error{kTooShort};
  const std::string salt = platform::random_string(kSaltSize);
  if (salt.size() != kSaltSize) return Error{"the random source failed"};
  const std::string content = encode_password_file(password, salt, iterations_);
  if (content.size() != kPasswordFileSize) return Error{"the key derivation failed"};
  (void)platform::create_private_dir(file_.parent_path());
  // Mode 0600: readable and writable by the owner alone.
  if (auto ec = platform::write_file_atomic(file_, content, 0600)) return Error{platform::file_error_text(ec)};
  return {};
}

Result<void> PasswordStore::create(std::string_view password) {
  // unusable() comes before is_set(), so a damaged file is named along with what to do, not
  // reported as a password already set.
  if (auto why = unusable()) return Error{*why};
  if (is_set()) return Error{"Пароль уже установлен"};
  return write(password);
}

bool PasswordStore::verify(std::string_view password) {
  std::error_code ec;
  auto content = platform::read_file(file_, ec, 4096);
  if (!content) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(content->data());
  if (!known_form(*content)) return false;
  if (content->size() == kPasswordFileSize) {
    const std::uint32_t iterations = std::uint32_t(b[1]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]) << 16 |
                                     std::uint32_t(b[4]) << 24;
    // The salt is at bytes 5 to 20 and the hash at 21 to 52, after the form byte and the count.
    const std::string_view salt = std::string_view(*content).substr(5, kSaltSize);
    const std::string_view stored = std::string_view(*content).substr(5 + kSaltSize, kHashSize);
    return equal_constant_time(pbkdf2(password, salt, iterations), stored);
  }
  if (content->size() == kLegacyPasswordFileSize) {
    // The older file holds the unsalted SHA-256 of the password itself.
    if (!equal_constant_time(sha256(password), *content)) return false;
    // Upgrade to the salted form; if that fails the old file still works.
    (void)write(password);
    return true;
  }
  return false;
}

Result<void> PasswordStore::change(std::string_view old_pass, std::string_view new_pass) {
  if (auto why = unusable()) return Error{*why};
  if (!verify(old_pass)) return Error{"Неверный старый пароль"};
  return write(new_pass);
}

}  // namespace pellomar::sync
