/*
 * Builds TLS contexts that verify the peer against the system store plus an optional extra CA
 * file, and turns verification failures into messages for the user. shared_tls_context keeps one
 * context per file and modification time in a process-wide map under a mutex, so callers share a
 * context and a rewritten file yields a new one. certificate_refusal_text maps an OpenSSL verify
 * result and a host to an explanation with a hint.
 */
#include "net/tls_context.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include <openssl/x509_vfy.h>

#include "net/detail/transport.hpp"

namespace pellomar::net {

std::string certificate_refusal_text(long verify_result, const std::string& host) {
  constexpr const char* kCheckClock = "проверьте дату и время компьютера";
  constexpr const char* kOtherNetwork =
      "если сеть проверяет защищённые соединения через прокси (так бывает в офисах), попросите администратора "
      "пропустить этот адрес или подключитесь через другую сеть";
  std::string why;
  // Clock problems point to the computer's date, while address or issuer problems point to an
  // intercepting proxy or another network.
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      why = std::string("срок его действия истёк — ") + kCheckClock;
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      why = std::string("он ещё не действует — ") + kCheckClock;
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      why = std::string("он выдан для другого адреса (прокси?) — ") + kOtherNetwork;
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      why = std::string("он выдан неизвестным центром сертификации (прокси или подмена?) — ") + kOtherNetwork;
      break;
    default:
      // An unlisted code keeps OpenSSL's own description and appends both hints, since the cause
      // is unknown.
      why = std::string(X509_verify_cert_error_string(verify_result)) + " — " + kCheckClock + "; " + kOtherNetwork;
  }
  return "сертификат сервера " + host + " не принят: " + why;
}

std::shared_ptr<TlsContext> shared_tls_context(const std::string& extra_ca_file, std::string& error) {
  // Keyed by the file and its modification time, so a rewritten CA file is
  // read again.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<TlsContext>> cache;
  std::string key = extra_ca_file;
  if (!extra_ca_file.empty()) {
    std::error_code ec;
    // A missing or unreadable file fails here, before any lock is taken.
    const auto stamp = std::filesystem::last_write_time(extra_ca_file, ec);
    if (ec) {
      error = "cannot load the extra CA file " + extra_ca_file + ": " + ec.message();
      return nullptr;
    }
    // A newline joins the path and timestamp in the key, so the same path with a new time is a
    // different entry.
    key += '\n' + std::to_string(stamp.time_since_epoch().count());
  }
  // Lookup, build and insert run under one lock, so concurrent callers with one key get one
  // context.
  std::lock_guard lock(mutex);
  // Entries stay for the life of the process, so an older context of a rewritten file remains in
  // the map.
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  auto context = std::make_shared<TlsContext>();
  boost::system::error_code ec;
  context->ssl.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                               boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                               boost::asio::ssl::context::no_tlsv1_1,
                           ec);
  context->ssl.set_default_verify_paths(ec);
  // A failure returns null and caches nothing, so the next call tries again.
  if (ec) {
    error = "cannot load the system certificate store: " + ec.message();
    return nullptr;
  }
  if (!extra_ca_file.empty()) {
    // The extra file adds to the system store loaded above rather than replacing it.
    context->ssl.load_verify_file(extra_ca_file, ec);
    if (ec) {
      error = "cannot load the extra CA file " + extra_ca_file + ": " + ec.message();
      return nullptr;
    }
  }
  context->ssl.set_verify_mode(boost::asio::ssl::verify_peer);
  cache.emplace(key, context);
  return context;
}

}  // namespace pellomar::net
