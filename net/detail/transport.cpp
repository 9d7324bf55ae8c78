/*
 * Opens the connections the HTTP and WebSocket clients use. connect_tcp resolves the host and
 * connects a Beast TCP stream. tls_handshake configures OpenSSL on a TLS stream over that socket
 * and runs the client handshake, so the TCP connection must be made first.
 */
#include "net/detail/transport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/redirect_error.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace pellomar::net::detail {
namespace asio = boost::asio;
using asio::use_awaitable;

asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Url& url) {
  asio::ip::tcp::resolver resolver(stream.get_executor());
  auto results = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_awaitable);
  co_await stream.async_connect(results, use_awaitable);
  // Nagle's algorithm is turned off so that small requests and frames go out at once instead of
  // being held back to coalesce.
  stream.socket().set_option(asio::ip::tcp::no_delay(true));
}

asio::awaitable<void> tls_handshake(TlsStream& stream, const Url& url) {
  if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  stream.set_verify_mode(asio::ssl::verify_peer);
  // OpenSSL's own check of the name, so that a mismatch is told apart from
  // the other reasons a certificate is refused.
  SSL* ssl = stream.native_handle();
  const bool named = is_ip_literal(url.host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                         : SSL_set1_host(ssl, url.host.c_str()) == 1;
  if (!named)
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  boost::system::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (!ec) co_return;
  // After a failed handshake, a verify result other than X509_V_OK marks a refused certificate
  // (for instance a name mismatch), thrown as CertificateRejected with its own text; every other
  // failure keeps the plain error.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) throw CertificateRejected(ec, certificate_refusal_text(verified, url.host));
  throw boost::system::system_error(ec);
}

}  // namespace pellomar::net::detail
