#include "net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "config/settings.hpp"
#include "net/detail/transport.hpp"
#include "net/url.hpp"

namespace pellomar::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using boost::system::error_code;

WsOptions ws_options(const config::Settings& settings) {
  WsOptions options;
  options.extra_ca_file = settings.extra_ca_file;
  return options;
}

struct WsConnection::Impl {
  explicit Impl(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  virtual ~Impl() = default;
  virtual asio::awaitable<void> handshake(const Url& url, const WsOptions& options) = 0;
  virtual asio::awaitable<std::string> send_text(std::string text) = 0;
  virtual asio::awaitable<WsMessage> read(std::chrono::milliseconds limit) = 0;
  virtual asio::awaitable<void> close() = 0;
  asio::strand<asio::any_io_executor> strand;
  std::chrono::milliseconds write_timeout{30000};
  bool finished = false;
};

namespace {

template <class Next>
struct StreamImpl final : WsConnection::Impl {
  template <class... A>
  StreamImpl(asio::strand<asio::any_io_executor> s, A&&... next) : Impl(std::move(s)), ws(std::forward<A>(next)...) {}

  asio::awaitable<void> handshake(const Url& url, const WsOptions& options) override {
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) co_await detail::tls_handshake(ws.next_layer(), url);
    // The caller's deadline covers the upgrade; reads and writes set their own.
    beast::get_lowest_layer(ws).expires_never();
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
    co_await ws.async_handshake(url.host_header, url.target, use_awaitable);
  }

  asio::awaitable<std::string> send_text(std::string text) override {
    if (finished) co_return "websocket connection is closed";
    error_code ec;
    beast::get_lowest_layer(ws).expires_after(write_timeout);
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
    beast::get_lowest_layer(ws).expires_never();
    if (!ec) co_return std::string();
    finished = true;
    co_return "websocket write failed: " + ec.message();
  }

  asio::awaitable<WsMessage> read(std::chrono::milliseconds limit) override {
    if (finished) co_return WsMessage{WsMessage::Kind::Closed, {}, "websocket connection is closed"};
    error_code ec;
    beast::get_lowest_layer(ws).expires_after(limit);
    co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    beast::get_lowest_layer(ws).expires_never();
    if (ec) {
      finished = true;
      if (ec == websocket::error::closed)
        co_return WsMessage{WsMessage::Kind::Closed, {}, std::string(ws.reason().reason.c_str())};
      if (ec == beast::error::timeout) co_return WsMessage{WsMessage::Kind::TimedOut, {}, "websocket read timed out"};
      co_return WsMessage{WsMessage::Kind::Failed, {}, "websocket read failed: " + ec.message()};
    }
    WsMessage out{ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                  beast::buffers_to_string(buffer.data()), {}};
    buffer.consume(buffer.size());
    co_return out;
  }

  asio::awaitable<void> close() override {
    if (finished) co_return;
    finished = true;
    error_code ec;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(use_awaitable, ec));
    beast::get_lowest_layer(ws).close();
  }

  websocket::stream<Next> ws;
  beast::flat_buffer buffer;
};

std::string connect_error(const std::string& url, const std::string& why) {
  return "websocket connect failed for url (" + url + "): " + why;
}

asio::awaitable<WsConnectResult> open(std::string url_text, WsOptions options, std::shared_ptr<TlsContext> tls,
                                      asio::strand<asio::any_io_executor> strand) {
  std::string why;
  auto url = parse_url(url_text, why);
  if (!url || (url->scheme != "ws" && url->scheme != "wss"))
    co_return WsConnectResult{nullptr, connect_error(url_text, url ? "not a websocket address" : why)};
  for (const auto& h : options.headers)
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      co_return WsConnectResult{nullptr, connect_error(url_text, "invalid header " + h.name)};
  std::unique_ptr<WsConnection::Impl> impl;
  try {
    beast::tcp_stream tcp(strand);
    co_await detail::connect_tcp(tcp, *url);
    if (url->tls) impl = std::make_unique<StreamImpl<detail::TlsStream>>(strand, std::move(tcp), tls->ssl);
    else impl = std::make_unique<StreamImpl<beast::tcp_stream>>(strand, std::move(tcp));
    impl->write_timeout = options.write_timeout;
    co_await impl->handshake(*url, options);
  } catch (const boost::system::system_error& e) {
    co_return WsConnectResult{nullptr, connect_error(url_text, e.code().message())};
  }
  WsConnectResult out;
  out.connection = WsConnection::wrap(std::move(impl));
  co_return out;
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;

std::unique_ptr<WsConnection> WsConnection::wrap(std::unique_ptr<Impl> impl) {
  return std::unique_ptr<WsConnection>(new WsConnection(std::move(impl)));
}

asio::awaitable<WsConnectResult> WsConnection::connect(std::string url, WsOptions options) {
  using namespace asio::experimental::awaitable_operators;
  std::string error;
  auto tls = shared_tls_context(options.extra_ca_file, error);
  if (!tls) co_return WsConnectResult{nullptr, connect_error(url, error)};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto attempt = [](std::string u, WsOptions o, std::shared_ptr<TlsContext> t,
                    asio::strand<asio::any_io_executor> s) -> asio::awaitable<WsConnectResult> {
    asio::steady_timer timer(s);
    timer.expires_after(o.connect_timeout);
    auto outcome = co_await (open(u, o, t, s) || timer.async_wait(use_awaitable));
    if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
    co_return WsConnectResult{nullptr, connect_error(u, "timed out")};
  };
  co_return co_await asio::co_spawn(strand, attempt(std::move(url), std::move(options), std::move(tls), strand),
                                    use_awaitable);
}

// Every operation runs on the connection's strand, so internal work of the
// stream (pong replies, timers) never races the caller's thread.
asio::awaitable<std::string> WsConnection::send_text(std::string text) {
  co_return co_await asio::co_spawn(impl_->strand, impl_->send_text(std::move(text)), use_awaitable);
}

asio::awaitable<WsMessage> WsConnection::read(std::chrono::milliseconds limit) {
  co_return co_await asio::co_spawn(impl_->strand, impl_->read(limit), use_awaitable);
}

asio::awaitable<void> WsConnection::close() {
  co_await asio::co_spawn(impl_->strand, impl_->close(), use_awaitable);
}

}  // namespace pellomar::net
