// The update's minisign signature and public key files, the version its
// trusted comment names, and the check of a small file against them.
#include "fuzz/harness.hpp"
#include "integrations/minisign.hpp"
#include "integrations/update_version.hpp"

PELLOMAR_FUZZ_TARGET(update_signature) {
  using namespace pellomar::integrations;
  const auto text = pellomar::fuzz::text_of(data, size);
  if (auto sig = parse_minisign_signature(text)) {
    if (auto version = signed_version(sig->trusted_comment)) (void)is_newer_version(*version, "1.1.9");
    MinisignKey key;
    key.key_id = sig->key_id;
    (void)minisign_verify(key, *sig, "installer");
  }
  (void)parse_minisign_key(text);
  (void)is_newer_version(text, "1.1.9");
  return 0;
}
