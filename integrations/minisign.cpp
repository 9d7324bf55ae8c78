#include "integrations/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/secret_box.hpp"

namespace pellomar::integrations {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a file, without their line ends (LF or CRLF); trailing empty
// lines are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::string& from, std::size_t at) {
  std::memcpy(to.data(), from.data() + at, N);
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view file_text, std::string& error) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) {
    error = "the public key file is not in minisign form";
    return std::nullopt;
  }
  auto raw = platform::base64_decode(lines[1]);
  if (!raw || raw->size() != 42) {
    error = "the public key is not valid Base64 of 42 bytes";
    return std::nullopt;
  }
  if (raw->compare(0, 2, "Ed") != 0) {
    error = "the public key is not an Ed25519 key";
    return std::nullopt;
  }
  MinisignKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.public_key, *raw, 10);
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text, std::string& error) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    error = "the signature file is not in minisign form";
    return std::nullopt;
  }
  auto raw = platform::base64_decode(lines[1]);
  if (!raw || raw->size() != 74) {
    error = "the signature is not valid Base64 of 74 bytes";
    return std::nullopt;
  }
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) {
    error = "unknown signature algorithm";
    return std::nullopt;
  }
  copy_bytes(sig.key_id, *raw, 2);
  copy_bytes(sig.signature, *raw, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = platform::base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    error = "the global signature is not valid Base64 of 64 bytes";
    return std::nullopt;
  }
  copy_bytes(sig.global_signature, *global, 0);
  return sig;
}

namespace {

// The key's check of `sig` over `signed_bytes` (the file, or its digest for
// "ED"), then of the trusted comment.
bool check(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* signed_bytes, std::size_t size,
           std::string& error) {
  if (key.key_id != sig.key_id) {
    error = "the signature was made with another key";
    return false;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, size, key.public_key.data()) != 0) {
    error = "the signature does not match the file";
    return false;
  }
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.public_key.data()) != 0) {
    error = "the trusted comment has been changed";
    return false;
  }
  return true;
}

bool sodium_ready(std::string& error) {
  if (sodium_init() >= 0) return true;
  error = "the crypto library could not start";
  return false;
}

bool parse_encoded(std::string_view public_key_b64, std::string_view signature_b64, MinisignKey& key,
                   MinisignSignature& sig, std::string& error) {
  auto key_text = platform::base64_decode(public_key_b64);
  if (!key_text) {
    error = "the public key is not valid Base64";
    return false;
  }
  auto parsed_key = parse_minisign_key(*key_text, error);
  if (!parsed_key) return false;
  auto sig_text = platform::base64_decode(signature_b64);
  if (!sig_text || sig_text->empty()) {
    error = "the signature is not valid Base64";
    return false;
  }
  auto parsed_sig = parse_minisign_signature(*sig_text, error);
  if (!parsed_sig) return false;
  key = *parsed_key;
  sig = *parsed_sig;
  return true;
}

}  // namespace

bool minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data, std::string& error) {
  if (!sodium_ready(error)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check(key, sig, bytes, data.size(), error);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return check(key, sig, digest.data(), digest.size(), error);
}

bool verify_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                               std::string_view data, std::string& error) {
  MinisignKey key;
  MinisignSignature sig;
  return parse_encoded(public_key_b64, signature_b64, key, sig, error) && minisign_verify(key, sig, data, error);
}

bool verify_file_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                                    const std::filesystem::path& file, std::string& error) {
  MinisignKey key;
  MinisignSignature sig;
  if (!parse_encoded(public_key_b64, signature_b64, key, sig, error) || !sodium_ready(error)) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "the downloaded file cannot be read";
    return false;
  }
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  bool ok = false;
  if (!sized) {
    error = "the downloaded file cannot be read";
  } else if (sig.prehashed) {
    // The digest is taken piece by piece: the file is never whole in memory.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> piece(64 * 1024);
    ssize_t got;
    while ((got = ::read(fd, piece.data(), piece.size())) > 0)
      crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(got));
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (got < 0) error = "the downloaded file cannot be read";
    else ok = check(key, sig, digest.data(), digest.size(), error);
  } else if (st.st_size == 0) {
    ok = check(key, sig, nullptr, 0, error);
  } else {
    // "Ed" signs the file itself: mapped, so its pages are the file's own
    // and can be dropped again, not a copy in the program's memory.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      error = "the downloaded file cannot be read";
    } else {
      ok = check(key, sig, static_cast<const unsigned char*>(mapped), size, error);
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace pellomar::integrations
