/*
 * Builds a throwaway PKI with OpenSSL for loopback TLS tests. make_pki generates a P-256 CA and
 * has it sign leaf certificates (server, wrong host, expired, not yet valid), plus a leaf from a
 * second, self-signed CA. Each certificate and key is turned into PEM text. The OpenSSL objects,
 * held in unique_ptrs with their free functions, are released when make_pki returns, so only the
 * strings remain. test_pki caches the result in a function-local static, and write_test_ca writes
 * the CA's PEM to a folder.
 */
#include "fakes/test_cert.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pellomar::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// EVP_EC_gen returns null on failure, so this throws instead of handing back an empty key.
Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer goes into the context so that the "keyid" authority identifier can be taken from
  // the CA's subject key identifier; there is no config database, hence nodb.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores its own copy, so the extension built here is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when `issuer` is null.
// Valid from `from` to `to` seconds from now.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const char* san, long serial,
               long from = -3600, long to = 3600L * 24 * 30) {
  Cert cert(X509_new(), X509_free);
  // Version numbers count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The offsets are seconds from now; by default validity starts an hour ago and lasts 30 days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // When self-signed, the certificate is its own signer, so issuer name equals subject name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The CA gets a subject key identifier, which the leaves' "keyid" authority identifier later
  // reads through the context.
  if (!issuer) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, san);
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // A leaf is signed with the issuer's key; a self-signed certificate with its own.
  if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()))
    throw std::runtime_error("certificate signing failed");
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into the string before
  // the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // With no cipher given, the private key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

CertAndKey leaf(X509* ca, EVP_PKEY* ca_key, const char* cn, const char* san, long serial, long from = -3600,
               long to = 3600L * 24 * 30) {
  Key key = new_key();
  Cert cert = make_cert(key.get(), cn, ca, ca_key, san, serial, from, to);
  return {pem_of(cert.get()), pem_of(key.get())};
}

TestPki make_pki() {
  TestPki pki;
  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Pellomar Test CA", nullptr, nullptr, nullptr, 1);
  pki.ca_pem = pem_of(ca.get());
  // Serials 2 to 5 are distinct under this CA; the untrusted leaf reuses 2 under a different
  // issuer.
  pki.server = leaf(ca.get(), ca_key.get(), "127.0.0.1", "DNS:localhost,IP:127.0.0.1", 2);
  pki.wrong_host = leaf(ca.get(), ca_key.get(), "wrong-host.invalid", "DNS:wrong-host.invalid", 3);
  constexpr long kDay = 3600L * 24;
  // The expired leaf ran from 60 to 30 days ago; the next one runs from 365 to 400 days ahead.
  pki.expired = leaf(ca.get(), ca_key.get(), "127.0.0.1", "DNS:localhost,IP:127.0.0.1", 4, -60 * kDay, -30 * kDay);
  pki.not_yet_valid = leaf(ca.get(), ca_key.get(), "127.0.0.1", "DNS:localhost,IP:127.0.0.1", 5, 365 * kDay, 400 * kDay);
  Key other_key = new_key();
  Cert other = make_cert(other_key.get(), "Untrusted Test CA", nullptr, nullptr, nullptr, 1);
  pki.untrusted = leaf(other.get(), other_key.get(), "127.0.0.1", "DNS:localhost,IP:127.0.0.1", 2);
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  // A function-local static is initialised once, even with concurrent callers, so keys are
  // generated once per process.
  static const TestPki pki = make_pki();
  return pki;
}

std::filesystem::path write_test_ca(const std::filesystem::path& dir) {
  const auto path = dir / "test-ca.pem";
  std::ofstream(path, std::ios::binary) << test_pki().ca_pem;
  return path;
}

}  // namespace pellomar::test
