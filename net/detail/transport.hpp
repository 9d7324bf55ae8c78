#pragma once
// Connection set-up shared by the HTTP and WebSocket clients. Included only by
// net/*.cpp, so the Asio and Beast headers stay out of the rest of the build.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/tls_context.hpp"
#include "net/url.hpp"

namespace pellomar::net {

class TlsContext {
 public:
  boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_client};
};

namespace detail {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Resolves the host of `url` and connects. Throws boost::system::system_error.
boost::asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Url& url);

// A handshake that ended because the server's certificate was refused.
struct CertificateRejected : boost::system::system_error {
  CertificateRejected(boost::system::error_code ec, std::string why) : system_error(ec), text(std::move(why)) {}
  std::string text;  // certificate_refusal_text()
};

// Sets SNI (for names, not addresses) and host-name verification, then runs
// the client handshake. Throws CertificateRejected when the server's
// certificate is refused, boost::system::system_error for anything else.
boost::asio::awaitable<void> tls_handshake(TlsStream& stream, const Url& url);

}  // namespace detail
}  // namespace pellomar::net
