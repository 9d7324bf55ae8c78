#pragma once
// The WebSocket stream over plain TCP or TLS; included only by
// ws_stream_plain.cpp and ws_stream_tls.cpp, one instantiation each.
//
// The upgrade is an ordinary HTTP exchange (Beast's HTTP parser); after it
// the frames are read by WsFrameReader from large socket reads, so a burst of
// small stream messages costs one read and one hand-off rather than one of
// each per message.
#include <cstring>
#include <deque>
#include <optional>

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
      : Impl(s), next(std::forward<A>(next_args)...), heartbeat_timer(std::move(s)) {}

  // Throws boost::system::system_error; an answer that is not an upgrade
  // throws with the reason in what().
  boost::asio::awaitable<void> handshake(const Url& url, const WsOptions& options) {
    namespace http = boost::beast::http;
    if constexpr (!std::is_same_v<Next, boost::beast::tcp_stream>) co_await tls_handshake(next, url);
    // The caller's deadline covers the upgrade; reads and writes set their own.
    boost::beast::get_lowest_layer(next).expires_never();
    const std::string key = ws_request_key();
    if (key.empty()) throw WsUpgradeError("no random source for the websocket key", 0);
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
    if (!why.empty()) throw WsUpgradeError(why, res.result_int());
    // Frames the server sent right behind its answer.
    // (Mostly none: an empty buffer's data may be null, which memcpy may not take.)
    const auto rest = buffer.data();
    if (rest.size() > 0) {
      std::memcpy(frames.prepare(rest.size()), rest.data(), rest.size());
      frames.commit(rest.size());
    }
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

  void opened() override {
    heard();
    if (heartbeat_interval.count() <= 0) return;
    auto self = std::static_pointer_cast<StreamImpl>(shared_from_this());
    boost::asio::co_spawn(strand, self->heartbeat(heartbeat_interval, heartbeat_text), boost::asio::detached);
  }

  boost::asio::awaitable<WsMessage> read_frame() override {
    using Kind = WsEvent::Kind;
    for (;;) {
      WsEvent ev = frames.next();
      if (ev.kind != Kind::NeedMore) heard();
      switch (ev.kind) {
        case Kind::Text: co_return WsMessage{WsMessage::Kind::Text, std::move(ev.data), {}};
        case Kind::Binary: co_return WsMessage{WsMessage::Kind::Binary, std::move(ev.data), {}};
        case Kind::Pong: continue;
        case Kind::Ping: queue_pong(std::move(ev.data)); continue;
        case Kind::Close:
          if (!close_sent) {  // answer the peer's close, then end
            close_sent = true;
            std::string frame;
            if (client_frame(WsOpcode::Close, ev.code == 1005 ? std::string() : ws_close_payload(ev.code, {}), frame))
              co_await write_frame(std::move(frame), std::chrono::seconds(5));
          }
          abort();
          co_return WsMessage{WsMessage::Kind::Closed, {}, std::move(ev.data), ev.code};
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

  void halt() override {
    halted = true;
    heartbeat_timer.cancel();
    pong_due.reset();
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

  // One writer per connection, so frames never interleave on the socket: it
  // writes the pong that is due first, then the callers' frames in order,
  // and ends when nothing is left. A peer that pings faster than it reads
  // gets one pong, for its latest ping, not a queue of them.
  struct Waiter {
    explicit Waiter(WsStrand s) : wake(std::move(s)) { wake.expires_at(boost::asio::steady_timer::time_point::max()); }
    boost::asio::steady_timer wake;
    boost::system::error_code ec;
    bool done = false;
  };
  struct Write {
    std::string frame;
    std::chrono::milliseconds timeout;
    std::shared_ptr<Waiter> waiter;  // none for a heartbeat
    bool heartbeat = false;
  };

  boost::asio::awaitable<boost::system::error_code> write_frame(std::string frame, std::chrono::milliseconds timeout) {
    if (write_failed) co_return write_failed;
    auto waiter = std::make_shared<Waiter>(strand);
    writes.push_back(Write{std::move(frame), timeout, waiter});
    ensure_writer();
    boost::system::error_code ignored;
    if (!waiter->done) co_await waiter->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    co_return waiter->ec;
  }

  void queue_pong(std::string payload) {
    if (close_sent || halted || write_failed) return;
    pong_due = std::move(payload);
    ensure_writer();
  }

  void ensure_writer() {
    if (writer_running) return;
    writer_running = true;
    auto self = std::static_pointer_cast<StreamImpl>(shared_from_this());
    boost::asio::co_spawn(strand, self->writer(), boost::asio::detached);
  }

  boost::asio::awaitable<void> writer() {
    auto self = shared_from_this();  // the connection lives while its frames go out
    while (!write_failed) {
      Write w;
      if (pong_due && !close_sent) {
        if (!client_frame(WsOpcode::Pong, *pong_due, w.frame)) w.frame.clear();
        pong_due.reset();
        w.timeout = write_timeout;
        if (w.frame.empty()) continue;
      } else if (!writes.empty()) {
        w = std::move(writes.front());
        writes.pop_front();
      } else {
        break;
      }
      boost::beast::get_lowest_layer(next).expires_after(w.timeout);
      boost::system::error_code ec;
      co_await boost::asio::async_write(next, boost::asio::buffer(w.frame),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      boost::beast::get_lowest_layer(next).expires_never();
      if (w.waiter) settle(*w.waiter, ec);
      if (w.heartbeat) heartbeat_queued = false;
      if (ec) {
        // A connection that cannot be written is over: everyone waiting
        // hears it, and nothing is tried again.
        write_failed = ec;
        pong_due.reset();
        for (auto& rest : writes)
          if (rest.waiter) settle(*rest.waiter, ec);
        writes.clear();
        halt();
        abort();
      }
    }
    writer_running = false;
  }

  static void settle(Waiter& w, boost::system::error_code ec) {
    w.ec = ec;
    w.done = true;
    w.wake.cancel();
  }

  boost::asio::awaitable<void> heartbeat(std::chrono::milliseconds interval, std::string text) {
    auto self = shared_from_this();
    for (;;) {
      heartbeat_timer.expires_after(interval);
      boost::system::error_code ec;
      co_await heartbeat_timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec || halted || finished || close_sent || write_failed) co_return;
      // One heartbeat waiting is enough: a connection whose writes hang
      // does not collect more.
      if (heartbeat_queued) continue;
      Write w;
      if (!client_frame(text.empty() ? WsOpcode::Ping : WsOpcode::Text, text, w.frame)) continue;
      w.timeout = write_timeout;
      w.heartbeat = true;
      heartbeat_queued = true;
      writes.push_back(std::move(w));
      ensure_writer();
    }
  }

  WsFrameReader frames{kMaxMessage};
  bool close_sent = false;
  bool halted = false;
  std::deque<Write> writes;
  std::optional<std::string> pong_due;
  bool writer_running = false;
  bool heartbeat_queued = false;
  boost::system::error_code write_failed;
  boost::asio::steady_timer heartbeat_timer;
};

}  // namespace pellomar::net::detail
