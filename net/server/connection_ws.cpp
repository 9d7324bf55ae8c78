// Connection: the WebSocket half, after an upgrade.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/server/connection_impl.hpp"

namespace pellomar::net::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

struct Connection::Impl::Ws {
  explicit Ws(AnyStream& s) : ws(s) {}
  websocket::stream<AnyStream&> ws;
  beast::flat_buffer in;
};

void Connection::on_pong(std::function<void(std::string_view)> f) { impl_->pong = std::move(f); }

asio::awaitable<error_code> Connection::ws_accept(WsOptions options) {
  impl_->ws = std::make_shared<Impl::Ws>(impl_->stream);
  auto& ws = impl_->ws->ws;
  if (options.keepalive) ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong && impl->pong) impl->pong(payload);
  });
  error_code ec;
  co_await ws.async_accept(impl_->last, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> Connection::ws_read(std::string& message, bool& text) {
  auto& w = *impl_->ws;
  error_code ec;
  w.in.clear();
  co_await w.ws.async_read(w.in, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  message = beast::buffers_to_string(w.in.data());
  text = w.ws.got_text();
  co_return ec;
}

asio::awaitable<error_code> Connection::ws_write(std::string_view message, bool text) {
  auto& ws = impl_->ws->ws;
  ws.text(text);
  error_code ec;
  co_await ws.async_write(asio::buffer(message.data(), message.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> Connection::ws_ping(std::string_view payload) {
  error_code ec;
  co_await impl_->ws->ws.async_ping(websocket::ping_data(payload.data(), payload.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> Connection::ws_close(std::uint16_t code, std::string_view reason) {
  error_code ec;
  co_await impl_->ws->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                     asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace pellomar::net::server
