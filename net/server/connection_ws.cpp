// Connection: the WebSocket half, after an upgrade.
#include <algorithm>
#include <array>
#include <cstdint>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/server/connection_impl.hpp"
#include "platform/secret_memory.hpp"

namespace pellomar::net::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// An allocator that wipes what it frees: the read buffer grows by moving its
// bytes to a larger block, and the old block is wiped before it is let go.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    platform::wipe(reinterpret_cast<char*>(p), n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using WipedBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

void wipe_read(WipedBuffer& in) {
  const auto bytes = in.data();
  platform::wipe(static_cast<char*>(bytes.data()), bytes.size());
  in.clear();
}

// Beast unmasks a client's frame in its own read buffer, which it keeps and
// reuses: a message stays there in the clear until longer ones overwrite it.
// The ledger follows the frames as their bytes arrive and lets no read take
// a byte past the end of the frame it is in, so once a message is read the
// buffer holds nothing still to be read, and what the reads filled can be
// wiped. (Reads are asked for less than that buffer holds, so Beast always
// reads into it, never straight into ours.)
class FrameLedger final : public AnyStream::ReadHook {
 public:
  std::size_t allowed() override {
    if (payload_left_ > 0) return static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, 1 << 20));
    return head_need_ - head_have_;
  }
  void filled(const MutableBuffers& buffers, std::size_t n) override {
    for (const auto& piece : buffers) {
      if (n == 0) break;
      auto* bytes = static_cast<unsigned char*>(piece.data());
      const std::size_t k = std::min(n, piece.size());
      n -= k;
      if (!low_ || bytes < low_) low_ = bytes;
      if (bytes + k > high_) high_ = bytes + k;
      for (std::size_t i = 0; i < k;) {
        if (payload_left_ > 0) {
          const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, k - i));
          payload_left_ -= step;
          i += step;
        } else {
          head(bytes[i++]);
        }
      }
    }
  }
  // Between frames, every byte read has been taken: the reads' area is free.
  void wipe_read_area() {
    if (low_ && payload_left_ == 0 && head_have_ == 0) platform::wipe(reinterpret_cast<char*>(low_), high_ - low_);
  }

 private:
  void head(unsigned char c) {
    head_[head_have_++] = c;
    if (head_have_ == 2) {
      const unsigned len7 = head_[1] & 0x7F;
      head_need_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
    }
    if (head_have_ < 2 || head_have_ < head_need_) return;
    const unsigned len7 = head_[1] & 0x7F;
    std::uint64_t len = len7;
    if (len7 == 126) len = std::uint64_t(head_[2]) << 8 | head_[3];
    if (len7 == 127) {
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | head_[i];
    }
    payload_left_ = len;
    head_have_ = 0;
    head_need_ = 2;
  }

  std::array<unsigned char, 14> head_{};
  std::size_t head_have_ = 0, head_need_ = 2;
  std::uint64_t payload_left_ = 0;
  unsigned char* low_ = nullptr;
  unsigned char* high_ = nullptr;
};

// Less than Beast's own read buffer (tcp_frame_size, 1536 bytes).
constexpr std::size_t kReadPiece = 1024;

}  // namespace

struct Connection::Impl::Ws {
  explicit Ws(AnyStream& s) : ws(s) {}
  websocket::stream<AnyStream&> ws;
  WipedBuffer in;
  std::shared_ptr<FrameLedger> ledger = std::make_shared<FrameLedger>();
};

void Connection::on_pong(std::function<void(std::string_view)> f) { impl_->pong = std::move(f); }

asio::awaitable<error_code> Connection::ws_accept(WsOptions options) {
  impl_->ws = std::make_shared<Impl::Ws>(impl_->stream);
  impl_->stream.set_read_hook(impl_->ws->ledger);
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
  do {
    co_await w.ws.async_read_some(w.in, kReadPiece, asio::redirect_error(asio::use_awaitable, ec));
  } while (!ec && !w.ws.is_message_done());
  if (ec) co_return ec;
  message = beast::buffers_to_string(w.in.data());
  text = w.ws.got_text();
  // A message of the test host's bridge may carry a password or a secret:
  // no buffer keeps a copy once the caller has its own.
  wipe_read(w.in);
  w.ledger->wipe_read_area();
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
