// The two streams under AnyStream: Beast's TCP stream, and TLS over it.
#include "net/server/any_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace pellomar::net::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Beast posts some completions through the handler's executor with
// blocking.never, which an erased handler's executor does not offer in this
// Boost: the handlers run on the stream's executor instead.
template <class Stream, class Handler>
auto bind_to(Stream& stream, Handler h) {
  // The erased handler keeps its own associated allocator and cancellation slot, and only the
  // executor is replaced.
  return asio::bind_executor(stream.get_executor(), std::move(h));
}

class PlainStream final : public AnyStream::Impl {
 public:
  explicit PlainStream(asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}
  AnyStream::executor_type executor() override { return stream_.get_executor(); }
  void read_some(MutableBuffers b, IoHandler h) override { stream_.async_read_some(b, bind_to(stream_, std::move(h))); }
  void write_some(ConstBuffers b, IoHandler h) override { stream_.async_write_some(b, bind_to(stream_, std::move(h))); }
  void handshake(DoneHandler h) override {
    // With nothing to negotiate, the handler is posted rather than called, so it never runs inside
    // the initiating call.
    asio::post(stream_.get_executor(), [h = std::move(h)]() mutable { std::move(h)(error_code{}); });
  }
  void teardown(beast::role_type role, DoneHandler h) override {
    using beast::websocket::async_teardown;
    // Beast's teardown for a tcp_stream ends the TCP connection for the given role, with the
    // handler bound like every other completion here.
    async_teardown(role, stream_, bind_to(stream_, std::move(h)));
  }
  void close() override { stream_.close(); }
  void expires_after(std::chrono::steady_clock::duration d) override { stream_.expires_after(d); }
  void expires_never() override { stream_.expires_never(); }

 private:
  beast::tcp_stream stream_;
};

class TlsStream final : public AnyStream::Impl {
 public:
  // The socket moves into the TLS layer's lowest layer, so the accepted connection now belongs to
  // this object.
  TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& tls) : stream_(std::move(socket), tls) {}
  AnyStream::executor_type executor() override { return stream_.get_executor(); }
  void read_some(MutableBuffers b, IoHandler h) override { stream_.async_read_some(b, bind_to(stream_, std::move(h))); }
  void write_some(ConstBuffers b, IoHandler h) override { stream_.async_write_some(b, bind_to(stream_, std::move(h))); }
  // The server role is chosen because these streams belong to listening servers, and reads carry
  // no application data until it succeeds.
  void handshake(DoneHandler h) override { stream_.async_handshake(asio::ssl::stream_base::server, bind_to(stream_, std::move(h))); }
  void teardown(beast::role_type role, DoneHandler h) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream_, bind_to(stream_, std::move(h)));
  }
  // The socket and its timer live in the lowest layer, so closing there drops TCP without sending
  // a TLS close_notify.
  void close() override { beast::get_lowest_layer(stream_).close(); }
  void expires_after(std::chrono::steady_clock::duration d) override {
    // The deadline sits on the TCP layer beneath TLS, so it bounds the raw reads and writes that
    // every TLS record needs.
    beast::get_lowest_layer(stream_).expires_after(d);
  }
  void expires_never() override { beast::get_lowest_layer(stream_).expires_never(); }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

std::unique_ptr<AnyStream::Impl> plain_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainStream>(std::move(socket));
}

std::unique_ptr<AnyStream::Impl> tls_stream(asio::ip::tcp::socket socket, asio::ssl::context& tls) {
  return std::make_unique<TlsStream>(std::move(socket), tls);
}

}  // namespace pellomar::net::server
