#include "net/tls_context.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "net/detail/transport.hpp"

namespace pellomar::net {

std::shared_ptr<TlsContext> shared_tls_context(const std::string& extra_ca_file, std::string& error) {
  // Keyed by the file and its modification time, so a rewritten CA file is
  // read again.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<TlsContext>> cache;
  std::string key = extra_ca_file;
  if (!extra_ca_file.empty()) {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(extra_ca_file, ec);
    if (ec) {
      error = "cannot load the extra CA file " + extra_ca_file + ": " + ec.message();
      return nullptr;
    }
    key += '\n' + std::to_string(stamp.time_since_epoch().count());
  }
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  auto context = std::make_shared<TlsContext>();
  boost::system::error_code ec;
  context->ssl.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                               boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                               boost::asio::ssl::context::no_tlsv1_1,
                           ec);
  context->ssl.set_default_verify_paths(ec);
  if (ec) {
    error = "cannot load the system certificate store: " + ec.message();
    return nullptr;
  }
  if (!extra_ca_file.empty()) {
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
