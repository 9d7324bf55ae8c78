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

// Sets SNI (for names, not addresses) and host-name verification, then runs
// the client handshake. Throws boost::system::system_error.
boost::asio::awaitable<void> tls_handshake(TlsStream& stream, const Url& url);

}  // namespace detail
}  // namespace pellomar::net
