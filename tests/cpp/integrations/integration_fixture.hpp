#pragma once
// Helpers of the integration tests: running one command body to its end, and
// minisign key pairs and signatures made here with libsodium, independently
// of the verifier under test.
#include <sodium.h>

#include <array>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "host/command.hpp"
#include "platform/secret_box.hpp"

namespace pellomar::test {

inline CommandResult run_task(boost::asio::awaitable<CommandResult> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

struct MinisignPair {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  MinisignPair() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }
  static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

  // The text of the public key file.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           platform::base64_encode("Ed" + bytes(key_id.data(), 8) + bytes(pk.data(), pk.size())) + "\n";
  }
  // The Base64 of that file, as the configuration holds it.
  std::string public_key_setting() const { return platform::base64_encode(public_key_file()); }

  // The text of a signature file over `data`; `prehashed` chooses "ED".
  std::string signature_file(const std::string& data, bool prehashed = true,
                             const std::string& trusted = "timestamp:1700000000\tfile:pellomar\tversion:9.9.9") const {
    std::string message = data;
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message = bytes(digest, sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    const std::string global_message = bytes(sig, sizeof sig) + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" +
           platform::base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes(key_id.data(), 8) + bytes(sig, sizeof sig)) +
           "\ntrusted comment: " + trusted + "\n" + platform::base64_encode(bytes(global, sizeof global)) + "\n";
  }
  std::string signature_setting(const std::string& data, bool prehashed = true) const {
    return platform::base64_encode(signature_file(data, prehashed));
  }
};

}  // namespace pellomar::test
