#pragma once
// The WebSocket stream over plain TCP or TLS; included only by
// ws_stream_plain.cpp and ws_stream_tls.cpp, one instantiation each.
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/detail/transport.hpp"
#include "net/detail/ws_stream.hpp"

namespace pellomar::net::detail {

template <class Next>
struct StreamImpl final : WsConnection::Impl {
  template <class... A>
  StreamImpl(WsStrand s, A&&... next) : Impl(std::move(s)), ws(std::forward<A>(next)...) {}

  boost::asio::awaitable<void> handshake(const Url& url, const WsOptions& options) {
    namespace websocket = boost::beast::websocket;
    if constexpr (!std::is_same_v<Next, boost::beast::tcp_stream>) co_await tls_handshake(ws.next_layer(), url);
    // The caller's deadline covers the upgrade; reads and writes set their own.
    boost::beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    auto headers = options.headers;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& h : headers) req.set(h.name, h.value);
    }));
    ws.read_message_max(std::size_t{64} << 20);
    co_await ws.async_handshake(url.host_header, url.target, boost::asio::use_awaitable);
  }

  boost::asio::awaitable<std::string> send_text(std::string text) override {
    if (finished) co_return "websocket connection is closed";
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(ws).expires_after(write_timeout);
    ws.text(true);
    co_await ws.async_write(boost::asio::buffer(text), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    boost::beast::get_lowest_layer(ws).expires_never();
    if (!ec) co_return std::string();
    finished = true;
    co_return "websocket write failed: " + ec.message();
  }

  boost::asio::awaitable<WsMessage> read_frame() override {
    namespace websocket = boost::beast::websocket;
    boost::system::error_code ec;
    // Read into one reused buffer, then copied at its exact size: a string
    // read into directly grows by whole read chunks and keeps them.
    co_await ws.async_read(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (!ec) {
      WsMessage out{ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                    boost::beast::buffers_to_string(buffer.data()), {}};
      buffer.consume(buffer.size());
      co_return out;
    }
    if (ec == websocket::error::closed)
      co_return WsMessage{WsMessage::Kind::Closed, {}, std::string(ws.reason().reason.c_str())};
    co_return WsMessage{WsMessage::Kind::Failed, {}, "websocket read failed: " + ec.message()};
  }

  void abort() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws).socket().close(ignored);
  }

  boost::asio::awaitable<void> close() override {
    if (finished) co_return;
    finished = true;
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    co_await ws.async_close(boost::beast::websocket::close_code::normal,
                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    boost::beast::get_lowest_layer(ws).close();
    stop_reading();
  }

  boost::beast::websocket::stream<Next> ws;
  boost::beast::flat_buffer buffer;
};

}  // namespace pellomar::net::detail
