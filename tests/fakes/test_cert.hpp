#pragma once
// Certificates for loopback TLS servers, made with OpenSSL at test time: a
// test CA, a server certificate it signs for 127.0.0.1 and localhost, one it
// signs for another host name, expired and not yet valid ones it signs, and
// one from a CA nobody trusts.
#include <filesystem>
#include <string>

namespace pellomar::test {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;
};

struct TestPki {
  std::string ca_pem;      // trust this (the `extra_ca_file` of the tests)
  CertAndKey server;       // 127.0.0.1 and localhost, signed by the CA
  CertAndKey wrong_host;   // only "wrong-host.invalid", signed by the CA
  CertAndKey untrusted;    // 127.0.0.1 and localhost, from another CA
  CertAndKey expired;      // as `server`, its time ended a month ago
  CertAndKey not_yet_valid;  // as `server`, valid from a year on: what a clock a year behind sees
};

// Made once per process (key generation takes a few milliseconds).
const TestPki& test_pki();

// Writes the test CA as `dir`/test-ca.pem and returns that path.
std::filesystem::path write_test_ca(const std::filesystem::path& dir);

}  // namespace pellomar::test
