#pragma once
// The one WebSocket client of the program (wss, or plain ws for loopback
// fakes). Pings are answered by the client itself; a close from the peer, a
// dropped connection and a read error all read as the end of the stream.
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
};

// The options the settings give (the extra CA file), with the defaults.
WsOptions ws_options(const config::Settings& settings);

struct WsMessage {
  enum class Kind { Text, Binary, Closed, TimedOut, Failed };
  Kind kind = Kind::Closed;
  std::string data;   // Text and Binary
  std::string error;  // Closed (the close reason, if any), TimedOut and Failed
};

class WsConnection;

struct WsConnectResult {
  std::unique_ptr<WsConnection> connection;
  std::string error;  // when there is no connection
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
  // Waits at most `limit` for the next data message. After TimedOut, Closed
  // or Failed the connection is finished: every further read ends at once.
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
