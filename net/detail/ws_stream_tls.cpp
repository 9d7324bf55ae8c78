// wss:// connections.
#include "net/detail/ws_stream_impl.hpp"

namespace pellomar::net::detail {

// Opens a wss connection: connects TCP on the strand, builds the TLS stream over that socket with
// the shared SSL context, copies in the options' write timeout and heartbeat (which starts only at
// opened()), then runs TLS and the upgrade in handshake; any failure throws before a connection is
// returned.
boost::asio::awaitable<std::unique_ptr<WsConnection::Impl>> open_tls_ws(WsStrand strand, const Url& url,
                                                                        const WsOptions& options, TlsContext& tls) {
  boost::beast::tcp_stream tcp(strand);
  co_await connect_tcp(tcp, url);
  auto impl = std::make_unique<StreamImpl<TlsStream>>(strand, std::move(tcp), tls.ssl);
  impl->write_timeout = options.write_timeout;
  impl->heartbeat_interval = options.heartbeat;
  impl->heartbeat_text = options.heartbeat_text;
  co_await impl->handshake(url, options);
  co_return std::unique_ptr<WsConnection::Impl>(std::move(impl));
}

}  // namespace pellomar::net::detail
