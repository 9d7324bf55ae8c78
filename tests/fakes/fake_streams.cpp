/*
 * Runs a loopback WebSocket server on its own thread that broadcasts whatever the test pushes to
 * every open connection; it also builds kline messages in the exchanges' formats. push collects
 * actions on the test thread and posts them in one handler to the io thread. That handler copies
 * them into each connection's queue and wakes the connection's writer coroutine, while a separate
 * reader per connection logs text messages. Logs and counters shared with the test thread sit
 * under one mutex and a condition variable, which the wait_ methods block on with a time limit.
 */
#include "fakes/fake_streams.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/server/connection.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::use_awaitable;
using boost::system::error_code;

struct FakeStreamServer::Impl {
  // Shared by a connection's reader and writer through a shared_ptr. wake is only a signal: it is
  // set to never expire and cancelled to wake the writer, and done makes finish run once.
  struct Conn {
    explicit Conn(tcp::socket s) : wake(s.get_executor()), conn(std::move(s)) {}
    asio::steady_timer wake;
    net::server::Connection conn;
    std::deque<WsAction> out;
    bool done = false;
  };

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::list<std::shared_ptr<Conn>> conns;  // io thread only

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> targets, received, pongs;
  // open counts connections currently upgraded. backlog counts actions queued on any connection
  // that have not yet been taken for writing.
  std::size_t open = 0;
  std::size_t backlog = 0;
  std::vector<WsAction> pushed;  // not yet handed to the server's thread

  // Runs f under the lock and notifies after releasing it; every change a waiter tests goes
  // through here.
  void note(const std::function<void()>& f) {
    {
      std::lock_guard l(mutex);
      f();
    }
    changed.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::make_shared<Conn>(std::move(socket))), asio::detached);
    }
  }

  // Only a WebSocket upgrade is served; any other request ends the coroutine and drops the last
  // reference to the connection. targets grows with each accepted upgrade and never shrinks, while
  // open falls again as connections finish.
  asio::awaitable<void> session(std::shared_ptr<Conn> c) {
    net::server::Request req;
    // A combined stream of hundreds of coins has an address of many kilobytes.
    if (co_await c->conn.read_request(req, {.header_bytes = 1u << 20})) co_return;
    if (!req.websocket_upgrade) co_return;
    c->conn.on_pong([this](std::string_view payload) { note([&] { pongs.emplace_back(payload); }); });
    if (co_await c->conn.ws_accept()) co_return;
    // A push that lands before the writer first runs still reaches it, because the writer checks
    // the queue before waiting.
    c->wake.expires_at(asio::steady_timer::time_point::max());
    conns.push_back(c);
    note([&] {
      targets.push_back(req.target);
      ++open;
    });
    asio::co_spawn(io, writer(c), asio::detached);
    std::string message;
    for (;;) {
      bool text = false;
      if (co_await c->conn.ws_read(message, text)) break;
      if (text) note([&] { received.push_back(message); });
    }
    finish(c);
  }

  // Called by both the reader and the writer, and done makes the second call a no-op. Cancelling
  // wake lets a waiting writer see done and exit, and removing c from conns keeps later pushes off
  // it. Actions still queued leave the backlog, so 3 undelivered actions lower it by 3.
  void finish(const std::shared_ptr<Conn>& c) {
    if (c->done) return;
    c->done = true;
    c->wake.cancel();
    conns.remove(c);
    const std::size_t left = c->out.size();
    c->out.clear();
    note([&] {
      --open;
      backlog -= left;
    });
    c->conn.close();
  }

  // Data frames queued together go out in one write, as an exchange's frames
  // arrive many to a TCP segment. They are framed here (server frames are
  // not masked) because the connection writes one message per call; batches stay
  // small so that a write never waits long on a slow reader.
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  // Writes FIN plus the opcode, then the length: under 126 in one byte, up to 65535 as 126 and two
  // big-endian bytes, and above that as 127 and eight bytes. A 300-byte text payload gets the
  // header bytes 0x81, 126, 0x01, 0x2C.
  static void append_frame(std::string& out, const WsAction& a) {
    out += static_cast<char>(a.kind == WsAction::Kind::Text ? 0x81 : 0x82);
    const std::uint64_t n = a.data.size();
    if (n < 126) {
      out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
      out += static_cast<char>(126);
      for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    } else {
      out += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    out += a.data;
  }

  static bool is_data(const WsAction& a) { return a.kind == WsAction::Kind::Text || a.kind == WsAction::Kind::Binary; }

  // An empty queue re-arms wake and sleeps until push or finish cancels it; the cancellation error
  // is expected and ignored.
  asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
    std::string batch;
    while (!c->done) {
      if (c->out.empty()) {
        error_code ec;
        c->wake.expires_at(asio::steady_timer::time_point::max());
        co_await c->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      error_code ec;
      if (is_data(c->out.front())) {
        batch.clear();
        std::size_t frames = 0;
        // The size is checked before appending, so a batch can exceed kBatchBytes by one frame; 40
        // KiB frames go two to a batch, 80 KiB in all.
        while (!c->out.empty() && is_data(c->out.front()) && batch.size() < kBatchBytes) {
          append_frame(batch, c->out.front());
          c->out.pop_front();
          ++frames;
        }
        // Backlog drops when actions are taken for writing, not when the write completes.
        note([&] { backlog -= frames; });
        if (co_await c->conn.write_raw(batch)) finish(c);
        continue;
      }
      WsAction a = std::move(c->out.front());
      c->out.pop_front();
      note([&] { --backlog; });
      switch (a.kind) {
        case WsAction::Kind::Ping: ec = co_await c->conn.ws_ping(a.data); break;
        case WsAction::Kind::Close: ec = co_await c->conn.ws_close(a.code, a.data); break;
        // Drop writes nothing and ends the connection through finish.
        case WsAction::Kind::Drop: ec = asio::error::connection_aborted; break;
        default: break;  // Stall: silence, nothing is written
      }
      if (ec) finish(c);
    }
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock l(mutex);
    return changed.wait_for(l, limit, pred);
  }
};

// Port 0 lets the OS choose; port() reads it back from the acceptor on every call.
FakeStreamServer::FakeStreamServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeStreamServer::~FakeStreamServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeStreamServer::ws_base_url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::uint16_t FakeStreamServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::string> FakeStreamServer::targets() const {
  std::lock_guard l(impl_->mutex);
  return impl_->targets;
}
std::vector<std::string> FakeStreamServer::received() const {
  std::lock_guard l(impl_->mutex);
  return impl_->received;
}
std::vector<std::string> FakeStreamServer::pongs() const {
  std::lock_guard l(impl_->mutex);
  return impl_->pongs;
}
std::size_t FakeStreamServer::open_connections() const {
  std::lock_guard l(impl_->mutex);
  return impl_->open;
}
std::size_t FakeStreamServer::backlog() const {
  std::lock_guard l(impl_->mutex);
  return impl_->backlog;
}

// Counts upgrades ever accepted, so connections that have closed still count.
bool FakeStreamServer::wait_connections(std::size_t total, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->targets.size() >= total; });
}
bool FakeStreamServer::wait_received(std::size_t total, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->received.size() >= total; });
}
bool FakeStreamServer::wait_pongs(std::size_t total, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->pongs.size() >= total; });
}
// Waits for an exact count, which also lets a test wait for connections to close, for example open
// reaching 0.
bool FakeStreamServer::wait_open(std::size_t open, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->open == open; });
}

void FakeStreamServer::push(WsAction action) {
  // Actions pushed in a burst are handed to the server's thread together.
  bool first = false;
  {
    std::lock_guard l(impl_->mutex);
    first = impl_->pushed.empty();
    impl_->pushed.push_back(std::move(action));
  }
  if (!first) return;
  // Only the push that finds pushed empty posts a handler. Pushing A and then B before that
  // handler runs delivers both in one post.
  asio::post(impl_->io, [impl = impl_.get()] {
    std::vector<WsAction> actions;
    {
      std::lock_guard l(impl->mutex);
      actions.swap(impl->pushed);
      // Each connection receives every action, so 2 actions and 3 connections add 6. With no
      // connections the actions are dropped, and connections that open later never see them.
      impl->backlog += actions.size() * impl->conns.size();
    }
    impl->changed.notify_all();
    // Every connection gets its own copy; the last one takes the originals.
    for (auto it = impl->conns.begin(); it != impl->conns.end(); ++it) {
      auto& out = (*it)->out;
      if (std::next(it) == impl->conns.end())
        out.insert(out.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
      else
        out.insert(out.end(), actions.begin(), actions.end());
      (*it)->wake.cancel();
    }
  });
}

// The close time is always open_ms + 59999 whatever the interval, the event time is open_ms + 1,
// and the stream name uses the lower-cased symbol. Prices are formatted as strings by fmt, and
// ordered_json keeps the keys in the order written.
std::string binance_kline_message(const std::string& symbol, const std::string& interval, std::int64_t open_ms,
                                  double open, double high, double low, double close, double quote_volume,
                                  bool closed) {
  nlohmann::ordered_json k{{"t", open_ms},
                           {"T", open_ms + 59'999},
                           {"s", symbol},
                           {"i", interval},
                           {"o", fmt::format("{}", open)},
                           {"c", fmt::format("{}", close)},
                           {"h", fmt::format("{}", high)},
                           {"l", fmt::format("{}", low)},
                           {"v", "1000.0"},
                           {"n", 100},
                           {"x", closed},
                           {"q", fmt::format("{}", quote_volume)}};
  std::string lower = symbol;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  nlohmann::ordered_json m{{"stream", lower + "@kline_" + interval},
                           {"data", {{"e", "kline"}, {"E", open_ms + 1}, {"s", symbol}, {"k", k}}}};
  return m.dump();
}

std::string bybit_kline_message(const std::string& code, const std::string& symbol, std::int64_t start_ms,
                                double open, double high, double low, double close, double turnover, bool confirm) {
  nlohmann::ordered_json k{{"start", start_ms},
                           {"end", start_ms + 59'999},
                           {"interval", code},
                           {"open", fmt::format("{}", open)},
                           {"close", fmt::format("{}", close)},
                           {"high", fmt::format("{}", high)},
                           {"low", fmt::format("{}", low)},
                           {"volume", "1.0"},
                           {"turnover", fmt::format("{}", turnover)},
                           {"confirm", confirm},
                           {"timestamp", start_ms + 1}};
  // The topic joins code and symbol with dots: code "1" and symbol "ABC" give "kline.1.ABC". data
  // holds a single kline.
  nlohmann::ordered_json m{{"topic", "kline." + code + "." + symbol},
                           {"data", nlohmann::ordered_json::array({k})},
                           {"ts", start_ms + 1},
                           {"type", "snapshot"}};
  return m.dump();
}

// Returns a JSON array holding one 12-element row. The row has the open time, the four prices as
// strings, a fixed volume, close time open_ms + 59999, quote volume, a trade count of 10 and three
// fixed strings.
std::string futures_kline_reply(std::int64_t open_ms, double open, double high, double low, double close,
                                double quote_volume) {
  nlohmann::json k = nlohmann::json::array({open_ms, fmt::format("{}", open), fmt::format("{}", high),
                                            fmt::format("{}", low), fmt::format("{}", close), "1.0",
                                            open_ms + 59'999, fmt::format("{}", quote_volume), 10, "0.5", "5.0", "0"});
  return nlohmann::json::array({k}).dump();
}

}  // namespace pellomar::test
