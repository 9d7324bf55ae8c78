/*
 * Sends HTTP requests as coroutines. send checks the method and headers, then moves onto the
 * client's strand; run races follow against a timer for the total time. follow parses each
 * address, calls attempt and repeats on redirects, while attempt takes or opens a connection and
 * runs one exchange. The Pool, shared by copies of a client, holds the strand and at most one idle
 * connection keyed by scheme and host, with a mutex guarding both. Progress carries the address in
 * flight so that a time-out can name it.
 */
#include "net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <mutex>

#include <strings.h>

#include "config/settings.hpp"
#include "net/detail/http_exchange.hpp"
#include "net/url.hpp"
#include "platform/await_on.hpp"

namespace pellomar::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::Connection;
using detail::Exchanged;
using detail::fail;
using asio::use_awaitable;
using boost::system::error_code;

const std::string* HttpResponse::header(std::string_view name) const {
  // Compares lengths first, then case-insensitively, and returns the first match, so "location"
  // finds a "Location" header.
  for (const auto& h : headers)
    if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0) return &h.value;
  return nullptr;
}

HttpClientOptions client_options(const config::Settings& settings) {
  HttpClientOptions options;
  options.extra_ca_file = settings.extra_ca_file;
  return options;
}

struct HttpClient::Pool {
  std::mutex mutex;
  std::unique_ptr<Connection> idle;
  std::optional<asio::strand<asio::any_io_executor>> strand;

  std::unique_ptr<Connection> take(const std::string& key) {
    std::lock_guard lock(mutex);
    if (idle && idle->key == key) return std::move(idle);
    idle.reset();
    return nullptr;
  }
  void put(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    idle = std::move(c);
  }
  // All requests of one client share one strand, so a kept connection is
  // never touched from two threads at once. A request from another execution
  // context starts afresh: the kept connection belongs to the old one.
  asio::strand<asio::any_io_executor> strand_for(const asio::any_io_executor& ex) {
    std::lock_guard lock(mutex);
    // A caller on another executor gets a new strand, and the idle connection is dropped because
    // its socket belongs to the old context.
    if (!strand || strand->get_inner_executor() != ex) {
      idle.reset();
      strand.emplace(asio::make_strand(ex));
    }
    return *strand;
  }
};

std::optional<HttpClient> HttpClient::create(HttpClientOptions options, std::string& error) {
  auto tls = shared_tls_context(options.extra_ca_file, error);
  if (!tls) return std::nullopt;
  return HttpClient(std::move(options), std::move(tls), std::make_shared<Pool>());
}

std::string send_error_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

namespace {

// What the request is doing, for the text of a time-out.
struct Progress {
  std::string url;
};

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

asio::awaitable<std::unique_ptr<Connection>> open_connection(const Url& url, std::string key, TlsContext& tls) {
  auto c = std::make_unique<Connection>();
  c->key = std::move(key);
  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  co_await detail::connect_tcp(tcp, url);
  if (!url.tls) {
    c->plain = std::make_unique<beast::tcp_stream>(std::move(tcp));
  } else {
    c->secure = std::make_unique<detail::TlsStream>(std::move(tcp), tls.ssl);
    co_await detail::tls_handshake(*c->secure, url);
  }
  co_return c;
}

asio::awaitable<HttpResult> attempt(const Url& url, const std::string& url_text, const HttpRequest& request,
                                    http::verb verb, const HttpClientOptions& options, TlsContext& tls,
                                    HttpClient::Pool& pool) {
  // Scheme plus Host header value, so http and https to one host never share a connection.
  const std::string key = url.scheme + "://" + url.host_header;
  // Only requests that may be sent twice go over a kept connection.
  const bool idempotent = verb == http::verb::get || verb == http::verb::head;
  // A POST or other non-idempotent request always opens a fresh connection and is never pooled.
  std::unique_ptr<Connection> c = idempotent ? pool.take(key) : nullptr;
  // `reused` is true only on the first pass with a pooled connection; any later pass uses a fresh
  // one, so there is at most one retry.
  for (bool reused = c != nullptr;; reused = false) {
    if (!c) {
      try {
        c = co_await open_connection(url, key, tls);
      } catch (const detail::CertificateRejected& e) {
        co_return fail(HttpErrorKind::Send, e.text);
      } catch (const boost::system::system_error&) {
        co_return fail(HttpErrorKind::Send, send_error_text(url_text));
      }
    }
    // (No co_await inside ?: — g++ 12 miscompiles it.)
    Exchanged done;
    if (c->plain) done = co_await detail::exchange(*c->plain, c->buffer, url, url_text, request, verb, options);
    else done = co_await detail::exchange(*c->secure, c->buffer, url, url_text, request, verb, options);
    // A kept connection that returned nothing was closed by the server, so the request is sent
    // once more on a new connection. A fresh connection's failure is returned as it is.
    if (!done.result && reused && done.nothing_back) {
      c.reset();  // the server had closed the kept connection
      continue;
    }
    // Otherwise `c` is destroyed on return, which closes the connection.
    if (done.result && done.reusable && idempotent) pool.put(std::move(c));
    co_return std::move(done.result);
  }
}

asio::awaitable<HttpResult> follow(HttpRequest request, HttpClientOptions options, std::shared_ptr<TlsContext> tls,
                                   std::shared_ptr<HttpClient::Pool> pool, Progress& progress) {
  std::string current = request.url;
  for (int hop = 0;; ++hop) {
    progress.url = current;
    std::string why;
    auto url = parse_url(current, why);
    // ws and wss addresses parse but cannot be fetched over HTTP.
    if (!url || url->scheme == "ws" || url->scheme == "wss")
      co_return fail(HttpErrorKind::InvalidRequest, "invalid url (" + current + "): " + (url ? "not an http address" : why));
    const http::verb verb = http::string_to_verb(request.method);
    auto result = co_await attempt(*url, current, request, verb, options, *tls, *pool);
    // With max_redirects 0, a 3xx comes back as the response.
    if (!result || request.max_redirects <= 0 || !is_redirect(result.response->status)) co_return result;
    const std::string* location = result.response->header("Location");
    if (!location) co_return result;
    // `hop` counts redirects already followed. With max_redirects 2, hops 0 and 1 follow, and a
    // third redirect at hop 2 fails.
    if (hop >= request.max_redirects) co_return fail(HttpErrorKind::Redirect, "too many redirects for url (" + current + ")");
    auto next = resolve_reference(current, *location);
    if (!next) co_return fail(HttpErrorKind::Redirect, "invalid redirect location for url (" + current + ")");
    const int status = result.response->status;
    // A 303 always becomes a GET without a body; a 301 or 302 does so only for a POST. A 307 or
    // 308 keeps the method and body, and the headers are kept in every case.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
    current = std::move(*next);
  }
}

asio::awaitable<HttpResult> run(HttpRequest request, HttpClientOptions options, std::shared_ptr<TlsContext> tls,
                                std::shared_ptr<HttpClient::Pool> pool) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(request.timeout.value_or(options.timeout));
  Progress progress;
  // The first of the two to finish cancels the other, and both have ended before this resumes, so
  // `progress` outlives follow. The timer covers every redirect hop.
  auto outcome = co_await (follow(std::move(request), std::move(options), std::move(tls), std::move(pool), progress) ||
                           timer.async_wait(use_awaitable));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  // progress.url is the last address started, so the text names the hop that was running.
  co_return fail(HttpErrorKind::Timeout, "request timed out for url (" + progress.url + ")");
}

}  // namespace

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
  // Validation comes before the strand or the pool is touched, so an invalid request sends
  // nothing.
  if (http::string_to_verb(request.method) == http::verb::unknown)
    co_return fail(HttpErrorKind::InvalidRequest, "invalid request method");
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) co_return fail(HttpErrorKind::InvalidRequest, "invalid header name");
    // The value is not quoted: it may be a key or a token.
    if (!valid_header_value(h.value))
      co_return fail(HttpErrorKind::InvalidRequest, "invalid header value for " + h.name);
  }
  // Requests from the same execution context share one strand, so the kept connection is used by
  // one request at a time.
  auto strand = pool_->strand_for(co_await asio::this_coro::executor);
  co_return co_await platform::await_on(strand, run(std::move(request), options_, tls_, pool_));
}

asio::awaitable<HttpResult> HttpClient::get(std::string url, std::vector<HttpHeader> headers) const {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Uses the defaults: GET, no redirects followed, and the client's timeout.
  co_return co_await send(std::move(request));
}

}  // namespace pellomar::net
