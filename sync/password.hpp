#pragma once
// The local lock password, kept only as a salted PBKDF2-HMAC-SHA-256 hash in
// password.hash in the data folder. An older unsalted SHA-256 file is still
// accepted and upgraded at its first successful check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::sync {

inline constexpr std::uint32_t kPasswordIterations = 600000;
// A count read from the file above this is taken as damage: checking it
// would hold the main thread for minutes.
inline constexpr std::uint32_t kMaxPasswordIterations = 2000000;
inline constexpr std::size_t kPasswordFileSize = 53;
inline constexpr std::size_t kLegacyPasswordFileSize = 32;

// The data folder joined with "password.hash", or why the platform has no
// data folder.
Result<std::filesystem::path> pass_path(const AppHandle& app);

// The number of code points of a UTF-8 text.
std::size_t code_points(std::string_view text);

// The 53-byte current form: form 1, the count (little-endian), salt, hash.
std::string encode_password_file(std::string_view password, std::string_view salt, std::uint32_t iterations);

// The password file at one path. `iterations` is what new files get.
class PasswordStore {
 public:
  explicit PasswordStore(std::filesystem::path file, std::uint32_t iterations = kPasswordIterations)
      : file_(std::move(file)), iterations_(iterations) {}

  bool is_set() const;
  // Why a file that is there cannot be checked (unreadable, a folder, not
  // in a known form), naming it and what to do; none when it can be, or
  // when there is none.
  std::optional<std::string> unusable() const;
  // Refuses when a password is already set (changing needs the old one).
  Result<void> create(std::string_view password);
  // Never fails: an unreadable or damaged file matches nothing (unusable() says why).
  bool verify(std::string_view password);
  Result<void> change(std::string_view old_pass, std::string_view new_pass);

 private:
  Result<void> write(std::string_view password);
  std::filesystem::path file_;
  std::uint32_t iterations_;
};

}  // namespace pellomar::sync
