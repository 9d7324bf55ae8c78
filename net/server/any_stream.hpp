#pragma once
// One byte stream type for the loopback servers, plain TCP or TLS behind
// virtual calls. Beast's HTTP and WebSocket operations are instantiated for
// this one type (in connection_http.cpp and connection_ws.cpp) instead of once
// per kind of stream in every server. Included by net/server's files only.
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}

namespace pellomar::net::server {

// Up to `N` buffers of a sequence, held by value so an operation can keep
// them. Callers' sequences are short (a frame header and its payload, an HTTP
// head and body); past N the rest waits for the next call, which a
// read_some/write_some may do.
template <class Buffer, std::size_t N = 16>
struct BufferList {
  std::array<Buffer, N> items{};
  std::size_t count = 0;
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }

  template <class Sequence>
  static BufferList of(const Sequence& sequence) {
    BufferList out;
    for (auto it = boost::asio::buffer_sequence_begin(sequence); it != boost::asio::buffer_sequence_end(sequence);
         ++it) {
      Buffer b(*it);
      if (b.size() == 0) continue;
      if (out.count == N) break;
      out.items[out.count++] = b;
    }
    return out;
  }
};
using ConstBuffers = BufferList<boost::asio::const_buffer>;
using MutableBuffers = BufferList<boost::asio::mutable_buffer>;

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  struct Impl {
    virtual ~Impl() = default;
    virtual executor_type executor() = 0;
    virtual void read_some(MutableBuffers buffers, IoHandler handler) = 0;
    virtual void write_some(ConstBuffers buffers, IoHandler handler) = 0;
    // The server side of a TLS handshake; plain streams complete at once.
    virtual void handshake(DoneHandler handler) = 0;
    // The end of a WebSocket: TLS close_notify where there is TLS, then TCP.
    virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    virtual void close() = 0;
    virtual void expires_after(std::chrono::steady_clock::duration d) = 0;
    virtual void expires_never() = 0;
  };

  // Sees every read: how many bytes the next may take (at least 1), and what
  // each filled.
  struct ReadHook {
    virtual ~ReadHook() = default;
    virtual std::size_t allowed() = 0;
    virtual void filled(const MutableBuffers& buffers, std::size_t n) = 0;
  };

  explicit AnyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  void set_read_hook(std::shared_ptr<ReadHook> hook) { hook_ = std::move(hook); }

  executor_type get_executor() { return impl_->executor(); }
  Impl& impl() { return *impl_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    MutableBuffers b = MutableBuffers::of(buffers);
    if (hook_) b = cut(b, hook_->allowed());
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Impl* impl, std::shared_ptr<ReadHook> hook, MutableBuffers b) {
          if (!hook) return impl->read_some(b, std::move(handler));
          impl->read_some(b, [handler = std::move(handler), hook, b](boost::system::error_code ec, std::size_t n) mutable {
            hook->filled(b, n);
            std::move(handler)(ec, n);
          });
        },
        token, impl_.get(), hook_, b);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Impl* impl, ConstBuffers b) { impl->write_some(b, std::move(handler)); }, token,
        impl_.get(), ConstBuffers::of(buffers));
  }

  // Found by Beast's close_socket (WebSocket timeouts).
  friend void beast_close_socket(AnyStream& s) { s.impl_->close(); }

 private:
  static MutableBuffers cut(MutableBuffers b, std::size_t most) {
    for (std::size_t i = 0; i < b.count; ++i) {
      if (b.items[i].size() >= most) {
        b.items[i] = boost::asio::buffer(b.items[i].data(), most);
        b.count = i + 1;
        break;
      }
      most -= b.items[i].size();
    }
    return b;
  }

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<ReadHook> hook_;
};

// Found by Beast's WebSocket close.
template <class Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.impl().teardown(role, DoneHandler(std::forward<Handler>(handler)));
}

std::unique_ptr<AnyStream::Impl> plain_stream(boost::asio::ip::tcp::socket socket);
std::unique_ptr<AnyStream::Impl> tls_stream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

}  // namespace pellomar::net::server
