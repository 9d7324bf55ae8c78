// keys.json as the key store reads it, and written back as a save would.
#include <cstdlib>
#include <filesystem>

#include "fuzz/harness.hpp"
#include "platform/secret_box.hpp"
#include "sync/key_store.hpp"

namespace {

// The per-user key file of the secret protection, in a folder of the run's.
pellomar::platform::SecretProtector& protector() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellomar-fuzz-keys-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) pellomar::fuzz::broken("no temporary folder");
    return std::filesystem::path(pattern);
  }();
  static auto box = pellomar::platform::secret_protector_for(dir);
  return *box;
}

}  // namespace

PELLOMAR_FUZZ_TARGET(keys_json) {
  using namespace pellomar;
  auto file = sync::parse_key_file(fuzz::text_of(data, size), protector());
  (void)sync::serialize_key_file(file, protector());
  return 0;
}
