#pragma once
// The stream behind a WsConnection. Beast's WebSocket templates are the
// heaviest code of the build, so each kind of stream is compiled in a file of
// its own (ws_stream_plain.cpp, ws_stream_tls.cpp) and the connector sees only
// this interface.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "net/tls_context.hpp"
#include "net/url.hpp"
#include "net/ws_client.hpp"

namespace pellomar::net {

struct WsConnection::Impl {
  explicit Impl(boost::asio::strand<boost::asio::any_io_executor> s) : strand(std::move(s)) {}
  virtual ~Impl() = default;
  virtual boost::asio::awaitable<std::string> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<WsMessage> read(std::chrono::milliseconds limit) = 0;
  virtual boost::asio::awaitable<void> close() = 0;
  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::chrono::milliseconds write_timeout{30000};
  bool finished = false;
};

namespace detail {

using WsStrand = boost::asio::strand<boost::asio::any_io_executor>;

// Connects to `url`, then (wss) runs the TLS handshake, then the upgrade.
// Throws boost::system::system_error.
boost::asio::awaitable<std::unique_ptr<WsConnection::Impl>> open_plain_ws(WsStrand strand, const Url& url,
                                                                          const WsOptions& options);
boost::asio::awaitable<std::unique_ptr<WsConnection::Impl>> open_tls_ws(WsStrand strand, const Url& url,
                                                                        const WsOptions& options, TlsContext& tls);

}  // namespace detail
}  // namespace pellomar::net
