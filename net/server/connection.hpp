#pragma once
// The server side of one loopback connection, for the test host and the
// fakes of outside services: HTTP requests and responses, then optionally a
// WebSocket, over plain TCP or TLS. Beast's operations live behind this
// interface, compiled once, so a server costs its own logic only.
//
// One read and one write may be outstanding at a time, on the connection's
// executor (the servers run one thread each).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}

namespace pellomar::net::server {

// The first header named `name` (case-insensitive) in `headers`, or null.
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

struct Request {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = true;
  bool websocket_upgrade = false;
  // The first header of that name (case-insensitive), or empty.
  std::string_view header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in this order
  std::string body;
  bool keep_alive = true;
  // Sent as Content-Length instead of the body's size (a HEAD answer).
  std::optional<std::size_t> content_length;
};

// The 4xx status that answers a request read_request refused (malformed,
// or over a limit), or 0 when there is none to answer (the peer went away,
// or sent nothing).
int refused_request_status(const boost::system::error_code& ec);

struct RequestLimits {
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 1024 * 1024;
};

class Connection {
 public:
  using error_code = boost::system::error_code;
  template <class T>
  using awaitable = boost::asio::awaitable<T>;

  explicit Connection(boost::asio::ip::tcp::socket socket);
  // TLS with this context (which must outlive the connection); run handshake() first.
  Connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  awaitable<error_code> handshake();
  // A deadline for every operation from now on, as a whole.
  void expires_after(std::chrono::steady_clock::duration d);
  void expires_never();
  // Drops the connection at once: no close frame, no TLS close.
  void close();

  // HTTP. A response answers the last request read (its version).
  awaitable<error_code> read_request(Request& out, RequestLimits limits = {});
  awaitable<error_code> write_response(const Response& response);
  // The head (promising the whole body) and only the first `body_bytes` of the body.
  awaitable<error_code> write_cut_response(const Response& response, std::size_t body_bytes);
  // Bytes as they are, e.g. WebSocket frames framed by the caller.
  awaitable<error_code> write_raw(std::string_view bytes);

  // WebSocket, accepting the last request read.
  struct WsOptions {
    bool keepalive = false;  // Beast's suggested server timeouts: idle pings, a dead peer closed
  };
  awaitable<error_code> ws_accept(WsOptions options);
  awaitable<error_code> ws_accept() { return ws_accept(WsOptions{}); }
  // Called with each pong's payload. Set before ws_accept.
  void on_pong(std::function<void(std::string_view)> f);
  awaitable<error_code> ws_read(std::string& message, bool& text);
  awaitable<error_code> ws_write(std::string_view message, bool text = true);
  awaitable<error_code> ws_ping(std::string_view payload);
  awaitable<error_code> ws_close(std::uint16_t code = 1000, std::string_view reason = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellomar::net::server
