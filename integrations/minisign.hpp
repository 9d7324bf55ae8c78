#pragma once
// Verification of minisign signatures (Ed25519): public key files, signature
// files of both algorithms ("Ed" over the file itself, "ED" over its
// BLAKE2b-512 digest) and the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pellomar::integrations {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Each check fails with the reason a signature or a key is refused.

// The text of a public key file: an untrusted comment line, then the key.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature, trusted comment,
// global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);
// Holds when `signature` is a valid signature of `data` made with `key`.
Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

// The check of an update: both files arrive as the Base64 of their text.
Result<void> verify_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                                       std::string_view data);
// The same check of a file, read piece by piece ("ED") or mapped ("Ed").
Result<void> verify_file_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                                            const std::filesystem::path& file);

// The trusted comment of a signature, once the key's global signature over
// it holds: what the signer vouched for, before the file is even fetched.
Result<std::string> trusted_comment_of(std::string_view public_key_b64, std::string_view signature_b64);

}  // namespace pellomar::integrations
