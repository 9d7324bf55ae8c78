// The fake's WebSocket side, after an upgrade on either kind of connection.
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fakes/fake_exchange_impl.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using boost::system::error_code;

// Plays the actions; false when the connection is over.
template <class Ws>
asio::awaitable<bool> FakeExchange::Impl::play(Ws& ws, const std::vector<WsAction>& actions) {
  error_code ec;
  for (const auto& a : actions) {
    switch (a.kind) {
      case WsAction::Kind::Text:
      case WsAction::Kind::Binary:
        ws.text(a.kind == WsAction::Kind::Text);
        co_await ws.async_write(asio::buffer(a.data), asio::redirect_error(use_awaitable, ec));
        break;
      case WsAction::Kind::Ping:
        co_await ws.async_ping(websocket::ping_data(a.data), asio::redirect_error(use_awaitable, ec));
        break;
      case WsAction::Kind::Close:
        co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, a.data),
                                asio::redirect_error(use_awaitable, ec));
        co_return false;
      case WsAction::Kind::Drop: co_return false;
      case WsAction::Kind::Stall: co_await stall(); co_return false;
    }
    if (ec) co_return false;
  }
  co_return true;
}

template <class Stream>
asio::awaitable<void> FakeExchange::Impl::serve_ws(Stream& stream, http::request<http::string_body> req) {
  WsBehavior behavior;
  {
    std::lock_guard lock(mutex);
    const std::string target(req.target());
    auto it = ws_routes.find(target.substr(0, target.find('?')));
    if (it == ws_routes.end()) co_return;
    behavior = it->second;
  }
  websocket::stream<Stream&> ws(stream);
  ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    std::lock_guard lock(mutex);
    ws_pongs.emplace_back(payload);
  });
  error_code ec;
  co_await ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  if (!co_await play(ws, behavior.on_open)) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    const std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!ws.got_text()) continue;
    {
      std::lock_guard lock(mutex);
      ws_messages.push_back(message);
    }
    if (behavior.on_message && !co_await play(ws, behavior.on_message(message))) co_return;
  }
}

template asio::awaitable<void> FakeExchange::Impl::serve_ws(beast::tcp_stream&, http::request<http::string_body>);
template asio::awaitable<void> FakeExchange::Impl::serve_ws(beast::ssl_stream<beast::tcp_stream>&,
                                                             http::request<http::string_body>);

}  // namespace pellomar::test
