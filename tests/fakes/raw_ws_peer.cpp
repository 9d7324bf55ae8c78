/*
 * Serves WebSocket connections on a loopback port with blocking sockets and one thread per
 * connection. An accept thread passes each socket to RawWsPeer::Impl::serve, which reads the HTTP
 * request and then either writes the refusal or completes the upgrade and runs the test's script
 * on a RawWsSocket for that connection. read_frame parses client frames from a buffer for each
 * connection, which may already hold bytes that arrived with the request. A shared stopping flag,
 * set by the destructor together with socket shutdowns, ends the accept thread, hold loops and
 * waiting reads.
 */
#include "fakes/raw_ws_peer.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <openssl/sha.h>

namespace pellomar::test {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Base64 of the handshake, written here rather than taken from the client.
std::string base64(const unsigned char* data, std::size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits, with zero bits filling a short last group; each
    // missing byte becomes '=' below.
    const unsigned v = data[i] << 16 | (i + 1 < n ? data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += i + 1 < n ? abc[v >> 6 & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

std::string accept_for(const std::string& key) {
  // The key is joined with the protocol's fixed suffix, hashed with SHA-1 and base64-encoded; the
  // client compares the result with what it expects for its own key.
  const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return base64(digest, sizeof digest);
}

}  // namespace

std::string raw_server_frame(int opcode, const std::string& payload) {
  // 0x80 sets FIN, so each frame is complete by itself; no mask bit is set, because server frames
  // go out unmasked.
  std::string out(1, static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  return out + payload;
}

struct RawWsSocket::Impl {
  explicit Impl(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::string buffer;  // read, not yet taken
  std::atomic<bool>* stopping = nullptr;
};

struct RawWsPeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  RawWsPeer::Script script;
  std::string refusal;
  std::thread accepting;
  std::mutex mutex;
  std::list<std::thread> sessions;
  std::list<std::shared_ptr<RawWsSocket::Impl>> sockets;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  std::uint16_t port = 0;

  void serve(std::shared_ptr<RawWsSocket::Impl> conn) {
    boost::system::error_code ec;
    asio::streambuf head;
    // read_until may read past the blank line, so frame bytes sent right after the request stay in
    // head and are moved into the buffer at 351.
    asio::read_until(conn->socket, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string request(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    // Counted as soon as the request head arrives, so refused upgrades are counted too.
    ++connections;
    if (!refusal.empty()) {
      asio::write(conn->socket, asio::buffer(refusal + "\r\nContent-Length: 0\r\n\r\n"), ec);
      return;
    }
    std::string key;
    const auto at = request.find("Sec-WebSocket-Key:");
    if (at != std::string::npos) {
      // 18 is the length of the header name, and the value runs to the end of its line; the header
      // is matched only in this exact spelling and case.
      auto from = request.find_first_not_of(' ', at + 18);
      key = request.substr(from, request.find("\r\n", from) - from);
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + accept_for(key) + "\r\n\r\n";
    asio::write(conn->socket, asio::buffer(answer), ec);
    if (ec) return;
    conn->buffer.assign(request.substr(request.find("\r\n\r\n") + 4));
    RawWsSocket socket(*conn);
    script(socket);
  }
};

bool RawWsSocket::write_frame(int opcode, const std::string& payload) {
  return write_raw(raw_server_frame(opcode, payload));
}

bool RawWsSocket::write_raw(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(impl_.socket, asio::buffer(bytes), ec);
  return !ec;
}

std::optional<RawWsSocket::Frame> RawWsSocket::read_frame(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto& b = impl_.buffer;
    if (b.size() >= 2) {
      // For the lengths 126 and 127, the extended length is used only once its bytes have arrived;
      // until then at stays 2, and the test at 382 waits for more input.
      std::size_t len = static_cast<unsigned char>(b[1]) & 0x7F, at = 2;
      if (len == 126 && b.size() >= 4) {
        len = static_cast<unsigned char>(b[2]) << 8 | static_cast<unsigned char>(b[3]);
        at = 4;
      } else if (len == 127 && b.size() >= 10) {
        len = 0;
        for (int i = 2; i < 10; ++i) len = len << 8 | static_cast<unsigned char>(b[i]);
        at = 10;
      }
      const bool masked = static_cast<unsigned char>(b[1]) & 0x80;
      if ((len < 126 || at > 2) && b.size() >= at + (masked ? 4 : 0) + len) {
        Frame f;
        // FIN and the reserved bits are ignored, so fragments come back as separate frames.
        f.opcode = b[0] & 0x0F;
        f.payload = b.substr(at + (masked ? 4 : 0), len);
        if (masked)
          for (std::size_t i = 0; i < len; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ b[at + i % 4]);
        b.erase(0, at + (masked ? 4 : 0) + len);
        return f;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || impl_.stopping->load()) return std::nullopt;
    pollfd p{impl_.socket.native_handle(), POLLIN, 0};
    // Polls in slices of at most 50 ms so the stopping flag is seen soon; a timeout or a poll
    // error goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50))) <= 0) continue;
    char chunk[65536];
    const auto n = ::recv(impl_.socket.native_handle(), chunk, sizeof chunk, 0);
    // A return of 0 means the client closed; an error also ends the read with none.
    if (n <= 0) return std::nullopt;
    b.append(chunk, static_cast<std::size_t>(n));
  }
}

void RawWsSocket::hold() {
  while (!impl_.stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

RawWsPeer::RawWsPeer(Script script, std::string refusal) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->refusal = std::move(refusal);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accepting = std::thread([this] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(impl_->io);
      impl_->acceptor.accept(s, ec);
      if (ec || impl_->stopping) return;
      auto conn = std::make_shared<RawWsSocket::Impl>(std::move(s));
      // Set before the session thread starts; read_frame and hold read the flag through this
      // pointer.
      conn->stopping = &impl_->stopping;
      std::lock_guard lock(impl_->mutex);
      impl_->sockets.push_back(conn);
      impl_->sessions.emplace_back([this, conn] { impl_->serve(conn); });
    }
  });
}

RawWsPeer::~RawWsPeer() {
  // The flag is set first so that loops woken by the shutdowns below exit; the accept thread is
  // joined before the session threads are joined.
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocking accept
  if (impl_->accepting.joinable()) impl_->accepting.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  std::lock_guard lock(impl_->mutex);
  for (auto& s : impl_->sockets) {
    ::shutdown(s->socket.native_handle(), SHUT_RDWR);
  }
  for (auto& t : impl_->sessions) t.join();
}

std::string RawWsPeer::ws_base_url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port);
}

int RawWsPeer::connections() const { return impl_->connections.load(); }

}  // namespace pellomar::test
