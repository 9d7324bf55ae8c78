/*
 * Forwards TCP between clients on a loopback port and one upstream port, with faults chosen from
 * the test thread. One io_context runs on its own thread: accept_loop takes each connection, serve
 * pairs it with a new upstream socket, and two pump coroutines copy bytes each way. The mode is an
 * atomic that is read at every accept and before every read and write, so a change also reaches
 * connections already open. reset_all runs its work on the io thread and aborts every link still
 * alive.
 */
#include "fakes/fault_proxy.hpp"

#include <array>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

namespace pellomar::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Impl is held by a shared_ptr that is also copied into the io thread's lambda, so it stays alive
// until that thread has left run().
struct FaultProxy::Impl : std::enable_shared_from_this<FaultProxy::Impl> {
  struct Link {
    explicit Link(asio::io_context& io) : client(io), upstream(io) {}
    tcp::socket client, upstream;
    void close() {
      boost::system::error_code ec;
      client.close(ec);
      upstream.close(ec);
    }
  };

  explicit Impl(std::uint16_t upstream_port)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        target(asio::ip::make_address("127.0.0.1"), upstream_port) {}

  asio::io_context io;
  tcp::acceptor acceptor;
  tcp::endpoint target;
  std::atomic<Mode> mode{Mode::Pass};
  // Counts every accepted connection, refused ones included.
  std::atomic<std::size_t> accepted{0};
  std::mutex mutex;
  // Weak pointers: each link is kept alive by the shared_ptr copies in its two pumps, and only
  // reset_all removes entries from this list.
  std::list<std::weak_ptr<Link>> links;
  std::thread thread;

  // Polls every 5 ms instead of waiting for a signal; it also ends once the client socket has been
  // closed here, so reset_all ends a stalled link.
  asio::awaitable<void> wait_while_stalled(Link& link) {
    asio::steady_timer timer(io);
    while (mode.load() == Mode::Stall && link.client.is_open()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // The buffer is checked for Stall both before a read and before its write, so bytes already read
  // are held back too.
  asio::awaitable<void> pump(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> buffer;
    try {
      for (;;) {
        co_await wait_while_stalled(*link);
        const std::size_t n = co_await from.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        co_await wait_while_stalled(*link);
        co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
    // A failure in either direction (end of stream, reset, or a close by reset_all) closes both
    // sockets, so the other pump's pending operation fails as well and ends.
    link->close();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto link = std::make_shared<Link>(io);
    link->client = std::move(socket);
    {
      std::lock_guard lock(mutex);
      // Registered before the upstream connect, so reset_all can also reach a connection that is
      // being held in Stall.
      links.push_back(link);
    }
    try {
      co_await wait_while_stalled(*link);
      co_await link->upstream.async_connect(target, asio::use_awaitable);
    } catch (const std::exception&) {
      link->close();
      co_return;
    }
    asio::co_spawn(io, pump(link, link->client, link->upstream), asio::detached);
    asio::co_spawn(io, pump(link, link->upstream, link->client), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      ++accepted;
      if (mode.load() == Mode::Refuse) {
        boost::system::error_code ec;
        socket.set_option(asio::socket_base::linger(true, 0), ec);  // a reset, not a clean close
        socket.close(ec);
        continue;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FaultProxy::FaultProxy(std::uint16_t upstream_port) : impl_(std::make_shared<Impl>(upstream_port)) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FaultProxy::~FaultProxy() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string FaultProxy::http_base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}
std::string FaultProxy::ws_base() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FaultProxy::set_mode(Mode mode) { impl_->mode = mode; }
FaultProxy::Mode FaultProxy::mode() const { return impl_->mode.load(); }
std::size_t FaultProxy::accepted() const { return impl_->accepted.load(); }

void FaultProxy::reset_all() {
  std::promise<void> done;
  asio::post(impl_->io, [this, &done] {
    std::lock_guard lock(impl_->mutex);
    for (auto& weak : impl_->links)
      if (auto link = weak.lock()) {
        boost::system::error_code ec;
        link->client.set_option(asio::socket_base::linger(true, 0), ec);
        link->close();
      }
    impl_->links.clear();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace pellomar::test
