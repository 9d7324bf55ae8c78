#pragma once
// Per-user protection of stored secrets. Sealed values open only for the same
// user on the same machine with the same key file; anything else (a file
// copied from another account, a damaged value, a missing key file) simply
// fails to open.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_memory.hpp"

namespace pellomar::platform {

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  // The sealed bytes of `plain`, or empty with the reason in `error`.
  virtual std::optional<std::string> protect(std::string_view plain, std::string& error) = 0;
  // The plain bytes (in wiped storage), or empty when `sealed` was not sealed
  // by this user here.
  virtual std::optional<SecretText> unprotect(std::string_view sealed) = 0;
};

// libsodium secretbox under a key derived from a random key file (created on
// the first seal when there is none, mode 0600; never replaced), the user id
// and the machine id.
class KeyFileSecretBox final : public SecretProtector {
 public:
  explicit KeyFileSecretBox(std::filesystem::path key_file, std::string machine_id_file = "/etc/machine-id");
  std::optional<std::string> protect(std::string_view plain, std::string& error) override;
  std::optional<SecretText> unprotect(std::string_view sealed) override;

 private:
  std::optional<std::string> derive_key(bool create, std::string& error);
  std::filesystem::path key_file_;
  std::string machine_id_file_;
};

// The protector of the data folder `data_dir` (key file "secret.key" there).
std::unique_ptr<SecretProtector> secret_protector_for(const std::filesystem::path& data_dir);

// Standard Base64 with padding; decoding refuses anything else (white space,
// the URL alphabet, missing padding, trailing bytes).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pellomar::platform
