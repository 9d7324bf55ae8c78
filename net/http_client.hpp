#pragma once
// The one HTTP client of the program (HTTP/1.1 over TLS, or plain http for
// loopback fakes and the local terminal). A request either gets a response,
// whatever its status, or fails with a text that names what went wrong.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/tls_context.hpp"

namespace pellomar::config {
struct Settings;
}

namespace pellomar::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent with Content-Length when not empty, or for POST and PUT
  // Total time for the whole request, redirects included; empty: the client's.
  std::optional<std::chrono::milliseconds> timeout;
  int max_redirects = 0;            // 0: a redirect is returned as the response
  // For callers that need a body only to explain a failure: a 2xx answer is
  // handed back after its head, body unread; any other answer with its body as
  // far as it arrived, also when it breaks off (then `complete` is false).
  bool body_only_on_failure = false;
  // For large downloads: a 2xx body is handed to the sink piece by piece as
  // it arrives (never whole in memory; the client's body limit still holds),
  // and `body` stays empty. The sink returns false to stop the download
  // (then the request fails). Any other answer comes back without its body.
  std::function<bool(std::string_view piece)> body_sink;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  std::string url;  // the address that answered, after redirects
  bool complete = true;  // the whole body arrived (see HttpRequest::body_only_on_failure)
  // The first header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

enum class HttpErrorKind {
  InvalidRequest,  // bad address, method or header; nothing was sent
  Send,            // resolve, connect, TLS, write or reading the response head failed
  Timeout,         // the total time ran out
  Body,            // the body broke off after the head arrived
  TooLarge,        // the body is larger than the client accepts
  Redirect,        // too many redirects, or one to an address we cannot follow
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Send;
  std::string text;
};

struct HttpResult {
  std::optional<HttpResponse> response;
  HttpError error;  // when there is no response
  explicit operator bool() const { return response.has_value(); }
};

inline constexpr std::size_t kMaxJsonBodyBytes = std::size_t{16} << 20;

struct HttpClientOptions {
  std::string extra_ca_file;                       // trusted besides the system store
  std::chrono::milliseconds timeout{30000};        // per request, unless the request says otherwise
  // The largest body taken whole into memory: an exchange's largest JSON
  // answer (every symbol's ticker) is a few MiB. Streamed downloads
  // (HttpRequest::body_sink) set their own.
  std::size_t max_body_bytes = kMaxJsonBodyBytes;
  std::string user_agent;                          // empty: no User-Agent header
};

// The options the settings give (the extra CA file), with the defaults.
HttpClientOptions client_options(const config::Settings& settings);

// Like any I/O object, a client (and every copy of it) must not outlive the
// execution context its requests ran on: it may keep a connection there.
class HttpClient {
 public:
  // Empty, with the reason in `error`, when the TLS trust cannot be loaded.
  static std::optional<HttpClient> create(HttpClientOptions options, std::string& error);

  // Sends one request. Never throws for network reasons; cancelling the
  // awaiting task abandons the request. The connection of a complete answer
  // is kept for the client's next request to the same host (a GET that finds
  // it closed by the server is sent once more on a new one).
  boost::asio::awaitable<HttpResult> send(HttpRequest request) const;
  boost::asio::awaitable<HttpResult> get(std::string url, std::vector<HttpHeader> headers = {}) const;

  const HttpClientOptions& options() const { return options_; }

  // The kept-alive connection and the strand the client's requests run on;
  // copies of a client share them.
  struct Pool;

 private:
  HttpClient(HttpClientOptions options, std::shared_ptr<TlsContext> tls, std::shared_ptr<Pool> pool)
      : options_(std::move(options)), tls_(std::move(tls)), pool_(std::move(pool)) {}
  HttpClientOptions options_;
  std::shared_ptr<TlsContext> tls_;
  std::shared_ptr<Pool> pool_;
};

// The texts of the failures that callers show as they are.
std::string send_error_text(const std::string& url);     // "error sending request for url (…)"

}  // namespace pellomar::net
