#pragma once
// The WebSocket stream over plain TCP or TLS; included only by
// ws_stream_plain.cpp and ws_stream_tls.cpp, one instantiation each.
//
// The upgrade is an ordinary HTTP exchange (Beast's HTTP parser); after it
// the frames are read by WsFrameReader from large socket reads, so a burst of
// small stream messages costs one read and one hand-off rather than one of
// each per message.
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/detail/transport.hpp"
#include "net/detail/ws_frames.hpp"
#include "net/detail/ws_handshake.hpp"
#include "net/detail/ws_stream.hpp"
#include "platform/random.hpp"

namespace pellomar::net::detail {

template <class Next>
struct StreamImpl final : WsConnection::Impl {
  template <class... A>
  StreamImpl(WsStrand s, A&&... next_args)
      : Impl(s), next(std::forward<A>(next_args)...), write_turn(std::move(s)) {}

  // Throws boost::system::system_error; an answer that is not an upgrade
  // throws with the reason in what().
  boost::asio::awaitable<void> handshake(const Url& url, const WsOptions& options) {
    namespace http = boost::beast::http;
    if constexpr (!std::is_same_v<Next, boost::beast::tcp_stream>) co_await tls_handshake(next, url);
    // The caller's deadline covers the upgrade; reads and writes set their own.
    boost::beast::get_lowest_layer(next).expires_never();
    const std::string key = ws_request_key();
    if (key.empty()) throw UpgradeError("no random source for the websocket key");
    http::request<http::empty_body> req{http::verb::get, url.target, 11};
    req.set(http::field::host, url.host_header);
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, key);
    req.set(http::field::sec_websocket_version, "13");
    for (const auto& h : options.headers) req.set(h.name, h.value);
    co_await http::async_write(next, req, boost::asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    co_await http::async_read_header(next, buffer, parser, boost::asio::use_awaitable);
    const auto& res = parser.get();
    auto field = [&](http::field f) {
      const auto v = res[f];
      return std::string_view(v.data(), v.size());
    };
    const std::string why = ws_upgrade_error(res.result_int(), field(http::field::upgrade),
                                             field(http::field::connection), field(http::field::sec_websocket_accept), key,
                                             field(http::field::sec_websocket_extensions));
    if (!why.empty()) throw UpgradeError(why);
    // Frames the server sent right behind its answer.
    const auto rest = buffer.data();
    std::memcpy(frames.prepare(rest.size()), rest.data(), rest.size());
    frames.commit(rest.size());
  }

  boost::asio::awaitable<std::string> send_text(std::string text) override {
    if (finished) co_return "websocket connection is closed";
    std::string frame;
    if (!client_frame(WsOpcode::Text, text, frame)) co_return "websocket write failed: no random source for the mask";
    const auto ec = co_await write_frame(std::move(frame), write_timeout);
    if (!ec) co_return std::string();
    finished = true;
    co_return "websocket write failed: " + ec.message();
  }

  boost::asio::awaitable<WsMessage> read_frame() override {
    using Kind = WsEvent::Kind;
    for (;;) {
      WsEvent ev = frames.next();
      switch (ev.kind) {
        case Kind::Text: co_return WsMessage{WsMessage::Kind::Text, std::move(ev.data), {}};
        case Kind::Binary: co_return WsMessage{WsMessage::Kind::Binary, std::move(ev.data), {}};
        case Kind::Pong: continue;
        case Kind::Ping: send_pong(std::move(ev.data)); continue;
        case Kind::Close:
          if (!close_sent) {  // answer the peer's close, then end
            close_sent = true;
            std::string frame;
            if (client_frame(WsOpcode::Close, ev.code == 1005 ? std::string() : ws_close_payload(ev.code, {}), frame))
              co_await write_frame(std::move(frame), std::chrono::seconds(5));
          }
          abort();
          co_return WsMessage{WsMessage::Kind::Closed, {}, std::move(ev.data)};
        case Kind::Error:
          abort();
          co_return WsMessage{WsMessage::Kind::Failed, {}, "websocket read failed: " + ev.data};
        case Kind::NeedMore: break;
      }
      boost::system::error_code ec;
      const std::size_t n = co_await next.async_read_some(
          boost::asio::buffer(frames.prepare(kReadChunk), kReadChunk),
          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      frames.commit(n);
      if (ec) co_return WsMessage{WsMessage::Kind::Failed, {}, "websocket read failed: " + ec.message()};
    }
  }

  void abort() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(next).socket().close(ignored);
  }

  boost::asio::awaitable<void> close() override {
    if (finished) co_return;
    finished = true;
    if (!close_sent) {
      close_sent = true;
      std::string frame;
      if (client_frame(WsOpcode::Close, ws_close_payload(1000, {}), frame)) {
        const auto ec = co_await write_frame(std::move(frame), std::chrono::seconds(5));
        if (!ec) co_await drain_until_closed(std::chrono::seconds(5));  // the peer's answering close
      }
    }
    abort();
    stop_reading();
  }

  Next next;

 private:
  struct UpgradeError : boost::system::system_error {
    explicit UpgradeError(const std::string& why)
        : boost::system::system_error(make_error_code(boost::system::errc::protocol_error), why) {}
  };

  static constexpr std::size_t kReadChunk = 64 * 1024;
  // The exchanges' stream messages are a few hundred bytes; a larger one is
  // refused as its frame's head arrives, before its body is read.
  static constexpr std::size_t kMaxMessage = kMaxWsMessageBytes;

  static bool client_frame(WsOpcode op, std::string_view payload, std::string& out) {
    std::array<unsigned char, 4> mask{};
    if (!platform::random_bytes(mask.data(), mask.size())) return false;
    out = ws_client_frame(op, payload, mask);
    return true;
  }

  // One frame at a time on the socket: a pong may be due while the caller's
  // message is still being written.
  boost::asio::awaitable<boost::system::error_code> write_frame(std::string frame, std::chrono::milliseconds timeout) {
    boost::system::error_code ec;
    while (write_busy) co_await write_turn.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    write_busy = true;
    write_turn.expires_at(boost::asio::steady_timer::time_point::max());
    boost::beast::get_lowest_layer(next).expires_after(timeout);
    ec = {};
    co_await boost::asio::async_write(next, boost::asio::buffer(frame),
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    boost::beast::get_lowest_layer(next).expires_never();
    write_busy = false;
    write_turn.cancel();  // the next writer in line goes on
    co_return ec;
  }

  // A failed pong shows up as a failed read soon after; the reader goes on.
  void send_pong(std::string payload) {
    std::string frame;
    if (close_sent || !client_frame(WsOpcode::Pong, payload, frame)) return;
    auto self = std::static_pointer_cast<StreamImpl>(shared_from_this());
    boost::asio::co_spawn(
        strand,
        [self, frame = std::move(frame)]() mutable -> boost::asio::awaitable<void> {
          co_await self->write_frame(std::move(frame), self->write_timeout);
        },
        boost::asio::detached);
  }

  WsFrameReader frames{kMaxMessage};
  bool close_sent = false;
  bool write_busy = false;
  boost::asio::steady_timer write_turn;
};

}  // namespace pellomar::net::detail
