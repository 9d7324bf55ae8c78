#include "net/detail/transport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

namespace pellomar::net::detail {
namespace asio = boost::asio;
using asio::use_awaitable;

asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Url& url) {
  asio::ip::tcp::resolver resolver(stream.get_executor());
  auto results = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_awaitable);
  co_await stream.async_connect(results, use_awaitable);
  stream.socket().set_option(asio::ip::tcp::no_delay(true));
}

asio::awaitable<void> tls_handshake(TlsStream& stream, const Url& url) {
  if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  co_await stream.async_handshake(asio::ssl::stream_base::client, use_awaitable);
}

}  // namespace pellomar::net::detail
