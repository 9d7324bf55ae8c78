// password.hash as the lock screen reads it. The iteration count a file names
// is capped at 64 here: the reading is what is fuzzed, not PBKDF2's time (the
// store itself refuses counts past kMaxPasswordIterations).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/harness.hpp"
#include "sync/password.hpp"

PELLOMAR_FUZZ_TARGET(password_hash) {
  using namespace pellomar;
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellomar-fuzz-pass-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fuzz::broken("no temporary folder");
    return std::filesystem::path(pattern) / "password.hash";
  }();
  std::string bytes(fuzz::text_of(data, size));
  if (bytes.size() == sync::kPasswordFileSize) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t n = b[1] | b[2] << 8 | b[3] << 16 | std::uint32_t(b[4]) << 24;
    if (n > 64) bytes[1] = static_cast<char>(1 + n % 64), bytes[2] = bytes[3] = bytes[4] = 0;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  sync::PasswordStore store(file, 2);
  (void)store.unusable();
  (void)store.verify("пароль");
  (void)store.verify(std::string_view(bytes).substr(0, 8));
  return 0;
}
