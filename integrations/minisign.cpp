/*
 * Checks minisign Ed25519 signatures with libsodium. Key and signature files are split into lines,
 * and their Base64 payloads are sliced into MinisignKey and MinisignSignature. check compares key
 * ids, verifies the signature over the file bytes or, when prehashed, over their BLAKE2b-512
 * digest, and then verifies the global signature over the signature plus the trusted comment. The
 * public entry points differ in where the signed bytes come from: a string in memory, a file
 * mapped whole, or a file hashed piece by piece. Each of them reaches sodium_ready before its
 * first libsodium call.
 */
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
constexpr const char* kUnreadableFile = "the downloaded file cannot be read";

// The lines of a file, without their line ends (LF or CRLF); trailing empty
// lines are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // For "a\r\nb\n\n" the loop yields a, b and an empty line, and the trim below leaves a and b.
    // A file that ends in a line end therefore still counts two lines.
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
  // Copies exactly N bytes from offset at. The callers check the decoded length first, and that
  // check is what keeps the copy inside from.
  std::memcpy(to.data(), from.data() + at, N);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return Error{"the public key file is not in minisign form"};
  auto raw = platform::base64_decode(lines[1]);
  // The 42 decoded bytes are 2 for the algorithm, an 8-byte key id from offset 2 and a 32-byte
  // public key from offset 10.
  if (!raw || raw->size() != 42) return Error{"the public key is not valid Base64 of 42 bytes"};
  if (raw->compare(0, 2, "Ed") != 0) return Error{"the public key is not an Ed25519 key"};
  MinisignKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.public_key, *raw, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return Error{"the signature file is not in minisign form"};
  auto raw = platform::base64_decode(lines[1]);
  // The 74 decoded bytes are 2 for the algorithm, an 8-byte key id at offset 2 and a 64-byte
  // signature at offset 10. ED marks a signature over the digest, and Ed one over the file.
  if (!raw || raw->size() != 74) return Error{"the signature is not valid Base64 of 74 bytes"};
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return Error{"unknown signature algorithm"};
  copy_bytes(sig.key_id, *raw, 2);
  copy_bytes(sig.signature, *raw, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = platform::base64_decode(lines[3]);
  if (!global || global->size() != 64) return Error{"the global signature is not valid Base64 of 64 bytes"};
  copy_bytes(sig.global_signature, *global, 0);
  return sig;
}

namespace {

// Declared ahead because check calls it before its definition.
Result<void> check_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// The key's check of `sig` over `signed_bytes` (the file, or its digest for
// "ED"), then of the trusted comment.
Result<void> check(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* signed_bytes,
                   std::size_t size) {
  // Key ids are compared first, so a signature by another key is named as such rather than
  // reported as a mismatch.
  if (key.key_id != sig.key_id) return Error{"the signature was made with another key"};
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, size, key.public_key.data()) != 0)
    return Error{"the signature does not match the file"};
  return check_trusted_comment(key, sig);
}

Result<void> check_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  // Repeated here because trusted_comment_of calls this function directly, not through check.
  if (key.key_id != sig.key_id) return Error{"the signature was made with another key"};
  // The signed message is the 64 signature bytes followed by the comment text, which ties the
  // comment to this very signature.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.public_key.data()) != 0)
    return Error{"the trusted comment has been changed"};
  return {};
}

Result<void> sodium_ready() {
  // sodium_init returns 0 on a first start and 1 when the library has already started. Any
  // non-negative value therefore means ready, and the call can repeat before every check.
  if (sodium_init() >= 0) return {};
  return Error{"the crypto library could not start"};
}

struct KeyAndSignature {
  MinisignKey key;
  MinisignSignature sig;
};

Result<KeyAndSignature> parse_encoded(std::string_view public_key_b64, std::string_view signature_b64) {
  auto key_text = platform::base64_decode(public_key_b64);
  if (!key_text) return Error{"the public key is not valid Base64"};
  auto key = parse_minisign_key(*key_text);
  if (!key) return key.failure();
  auto sig_text = platform::base64_decode(signature_b64);
  // An empty decoded signature is refused here with its own message. An empty key text is left to
  // parse_minisign_key, which refuses anything but two lines.
  if (!sig_text || sig_text->empty()) return Error{"the signature is not valid Base64"};
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return sig.failure();
  return KeyAndSignature{*key, *sig};
}

// The BLAKE2b-512 digest of the open file, taken piece by piece: the file is
// never whole in memory.
Result<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> file_digest(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> piece(64 * 1024);
  ssize_t got;
  // Reads 64 KiB at a time until read returns 0 at the end or -1 on an error. The error is
  // reported only after the state has been finalised.
  while ((got = ::read(fd, piece.data(), piece.size())) > 0)
    crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(got));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  if (got < 0) return Error{kUnreadableFile};
  return digest;
}

// "Ed" signs the file itself: mapped, so its pages are the file's own and
// can be dropped again, not a copy in the program's memory.
Result<void> check_mapped(const MinisignKey& key, const MinisignSignature& sig, int fd, std::size_t size) {
  // A zero length cannot be mapped, so an empty file is checked as zero bytes at a null address.
  if (size == 0) return check(key, sig, nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return Error{kUnreadableFile};
  auto checked = check(key, sig, static_cast<const unsigned char*>(mapped), size);
  ::munmap(mapped, size);
  return checked;
}

// A file opened for reading, closed on every path.
class ReadOnlyFile {
 public:
  // A failed open leaves fd_ at -1. Callers test for that through fd(), and the destructor skips
  // the close.
  explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<void> minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  if (auto ready = sodium_ready(); !ready) return ready;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check(key, sig, bytes, data.size());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // For ED, the 64-byte BLAKE2b digest of data is what was signed, so the digest replaces data in
  // the check.
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return check(key, sig, digest.data(), digest.size());
}

Result<void> verify_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                                       std::string_view data) {
  auto parsed = parse_encoded(public_key_b64, signature_b64);
  if (!parsed) return parsed.failure();
  return minisign_verify(parsed->key, parsed->sig, data);
}

Result<void> verify_file_with_encoded_files(std::string_view public_key_b64, std::string_view signature_b64,
                                            const std::filesystem::path& file) {
  auto parsed = parse_encoded(public_key_b64, signature_b64);
  if (!parsed) return parsed.failure();
  if (auto ready = sodium_ready(); !ready) return ready;
  const ReadOnlyFile opened(file);
  if (opened.fd() < 0) return Error{kUnreadableFile};
  struct stat st {};
  // The size from fstat becomes the mapping length for Ed. The ED path reads until the end
  // instead.
  if (::fstat(opened.fd(), &st) != 0) return Error{kUnreadableFile};
  if (!parsed->sig.prehashed)
    return check_mapped(parsed->key, parsed->sig, opened.fd(), static_cast<std::size_t>(st.st_size));
  auto digest = file_digest(opened.fd());
  if (!digest) return digest.failure();
  return check(parsed->key, parsed->sig, digest->data(), digest->size());
}

Result<std::string> trusted_comment_of(std::string_view public_key_b64, std::string_view signature_b64) {
  auto parsed = parse_encoded(public_key_b64, signature_b64);
  if (!parsed) return parsed.failure();
  // ready.failure() is needed because this function returns a string. Only the global signature
  // over the comment is checked, and no file bytes take part.
  if (auto ready = sodium_ready(); !ready) return ready.failure();
  if (auto checked = check_trusted_comment(parsed->key, parsed->sig); !checked) return checked.failure();
  return parsed->sig.trusted_comment;
}

}  // namespace pellomar::integrations
