/*
 * Opens and drives WebSocket connections, each on a strand of its own. connect() gets a shared TLS
 * context, makes a fresh strand on the caller's executor, and races open() against a connect timer
 * there. open() checks the address and headers, leaves the handshake to the detail transport, and
 * turns each kind of exception it catches into a WsConnectResult. The resulting WsConnection holds
 * the Impl in a shared_ptr, and every send, take and close runs on the Impl's strand through
 * await_on. Messages that take() moves into taken_ are handed out one per read.
 */
#include "net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/settings.hpp"
#include "net/detail/transport.hpp"
#include "net/detail/ws_stream.hpp"
#include "net/url.hpp"
#include "platform/await_on.hpp"

namespace pellomar::net {
namespace asio = boost::asio;
using asio::use_awaitable;
using boost::system::error_code;

// Only the extra CA file comes from the settings; timeouts, headers and the heartbeat keep their
// WsOptions defaults.
WsOptions ws_options(const config::Settings& settings) {
  WsOptions options;
  options.extra_ca_file = settings.extra_ca_file;
  return options;
}

namespace {

std::string connect_error(const std::string& url, const std::string& why) {
  return "websocket connect failed for url (" + url + "): " + why;
}

// `error` carries the address, `reason` the same text without it, and the status stays 0 unless an
// upgrade was refused.
WsConnectResult failed(const std::string& url, const std::string& why, int http_status = 0) {
  return WsConnectResult{nullptr, connect_error(url, why), why, http_status};
}

asio::awaitable<WsConnectResult> open(std::string url_text, WsOptions options, std::shared_ptr<TlsContext> tls,
                                      asio::strand<asio::any_io_executor> strand) {
  std::string why;
  auto url = parse_url(url_text, why);
  // parse_url also accepts http and https, so the scheme is checked here; when parsing itself
  // failed, its own reason is reported instead.
  if (!url || (url->scheme != "ws" && url->scheme != "wss"))
    co_return failed(url_text, url ? "not a websocket address" : why);
  // Headers are checked before any network work, so a CR or LF in a header refuses the connection
  // up front.
  for (const auto& h : options.headers)
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      co_return failed(url_text, "invalid header " + h.name);
  std::unique_ptr<WsConnection::Impl> impl;
  // Only these three exception types become results; any other exception leaves the coroutine.
  try {
    // (No co_await inside ?: — g++ 12 miscompiles it.)
    if (url->tls) impl = co_await detail::open_tls_ws(strand, *url, options, *tls);
    else impl = co_await detail::open_plain_ws(strand, *url, options);
  } catch (const detail::CertificateRejected& e) {
    co_return failed(url_text, e.text);
  } catch (const detail::WsUpgradeError& e) {
    // The HTTP status of the refused upgrade goes into http_status, so callers can tell it apart
    // from a network failure.
    co_return failed(url_text, e.why, static_cast<int>(e.status));
  } catch (const boost::system::system_error& e) {
    co_return failed(url_text, e.code().message());
  }
  WsConnectResult out;
  // The constructor calls opened(), which starts the heartbeat; this coroutine already runs on the
  // strand.
  out.connection = WsConnection::wrap(std::move(impl));
  co_return out;
}

}  // namespace

// Made on the connection's strand (by the connector), where the heartbeat starts.
WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->opened(); }
// The lambda copies the shared_ptr, so the Impl stays alive after this object is gone, until the
// posted stop_reading has run.
WsConnection::~WsConnection() {
  // The reader may be waiting on the socket: close it there, on the strand.
  asio::post(impl_->strand, [impl = impl_] { impl->stop_reading(); });
}

std::unique_ptr<WsConnection> WsConnection::wrap(std::unique_ptr<Impl> impl) {
  return std::unique_ptr<WsConnection>(new WsConnection(std::move(impl)));
}

asio::awaitable<WsConnectResult> WsConnection::connect(std::string url, WsOptions options) {
  using namespace asio::experimental::awaitable_operators;
  std::string error;
  // A CA file that cannot be loaded ends the attempt before any strand or socket exists.
  auto tls = shared_tls_context(options.extra_ca_file, error);
  if (!tls) co_return failed(url, error);
  // A new strand for each connection, so two connections never serialise each other's work.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto attempt = [](std::string u, WsOptions o, std::shared_ptr<TlsContext> t,
                    asio::strand<asio::any_io_executor> s) -> asio::awaitable<WsConnectResult> {
    // The timer lives on the same strand as open(), so both sides of the race run there.
    asio::steady_timer timer(s);
    timer.expires_after(o.connect_timeout);
    // Whichever operation finishes first cancels the other; index 0 of the result means open()
    // finished, with success or its own failure.
    auto outcome = co_await (open(u, o, t, s) || timer.async_wait(use_awaitable));
    if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
    co_return failed(u, "timed out");
  };
  // The lambda takes every argument by value, so they live in its coroutine frame while it is
  // suspended.
  co_return co_await platform::await_on(strand, attempt(std::move(url), std::move(options), std::move(tls), strand));
}

// Every operation runs on the connection's strand, so internal work of the
// stream (pong replies, timers) never races the caller's thread.
asio::awaitable<std::string> WsConnection::send_text(std::string text) {
  co_return co_await platform::await_on(impl_->strand, impl_->send_text(std::move(text)));
}

asio::awaitable<WsMessage> WsConnection::read(std::chrono::milliseconds limit) {
  // Messages already taken are read without going to the strand.
  if (taken_.empty()) co_await platform::await_on(impl_->strand, impl_->take(limit, taken_));
  // take() can return with nothing taken, which is reported as a failed read.
  if (taken_.empty()) co_return WsMessage{WsMessage::Kind::Failed, {}, "websocket read cancelled"};
  WsMessage out = std::move(taken_.front());
  taken_.pop_front();
  co_return out;
}

asio::awaitable<void> WsConnection::close() {
  // Cleared before the close so no message is read after close().
  taken_.clear();  // what was in flight is dropped with the stream
  co_await platform::await_on(impl_->strand, impl_->close());
}

}  // namespace pellomar::net
