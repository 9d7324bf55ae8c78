#pragma once
// The one WebSocket client of the program (wss, or plain ws for loopback
// fakes). Pings are answered by the client itself (the latest one only, when
// a peer pings faster than it reads); a close from the peer, a dropped
// connection and a read error all read as the end of the stream. A read's
// limit counts from the peer's last frame of any kind, and a heartbeat keeps
// a quiet but living connection within it.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

namespace pellomar::net {

// The largest stream message taken.
inline constexpr std::size_t kMaxWsMessageBytes = std::size_t{1} << 20;

struct WsOptions {
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{30000};  // resolve, connect, TLS and upgrade together
  std::chrono::milliseconds write_timeout{30000};
  std::vector<HttpHeader> headers;                   // extra headers of the upgrade request
  // While open, a heartbeat this often (0: none): a ping, or `heartbeat_text`
  // as a text message for peers that want their own.
  std::chrono::milliseconds heartbeat{0};
  std::string heartbeat_text;
};

// The options the settings give (the extra CA file), with the defaults.
WsOptions ws_options(const config::Settings& settings);

struct WsMessage {
  enum class Kind { Text, Binary, Closed, TimedOut, Failed };
  Kind kind = Kind::Closed;
  std::string data;   // Text and Binary
  std::string error;  // Closed (the close reason, if any), TimedOut and Failed
  int close_code = 0;  // Closed: the peer's status code, 1005 when it gave none
};

class WsConnection;

struct WsConnectResult {
  std::unique_ptr<WsConnection> connection;
  std::string error;   // when there is no connection: what failed, with the address
  std::string reason;  // ... the same without the address (which may be long)
  int http_status = 0;  // ... the status of an upgrade the server refused
};

class WsConnection {
 public:
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Opens `url` (ws:// or wss://). Never throws for network reasons.
  static boost::asio::awaitable<WsConnectResult> connect(std::string url, WsOptions options);

  // Sends one text message; returns the error text, or empty on success.
  boost::asio::awaitable<std::string> send_text(std::string text);
  // Waits for the next data message until `limit` has passed without any
  // frame from the peer (a pong or a ping shows it alive too). After
  // TimedOut, Closed or Failed the connection is finished: every further
  // read ends at once.
  boost::asio::awaitable<WsMessage> read(std::chrono::milliseconds limit);
  // Sends a close frame (best effort), waits a little for the peer's answer,
  // and drops the connection with whatever it had not yet read.
  boost::asio::awaitable<void> close();

  struct Impl;
  // Used by the connector; callers get connections from connect().
  static std::unique_ptr<WsConnection> wrap(std::unique_ptr<Impl> impl);

 private:
  explicit WsConnection(std::unique_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
  std::deque<WsMessage> taken_;  // taken from the stream, not yet read
};

}  // namespace pellomar::net
