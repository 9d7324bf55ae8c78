#pragma once
// Loopback stand-ins for the exchanges' public kline streams (the Binance
// spot combined stream, the Bybit linear stream) on 127.0.0.1, plain ws://.
// Frames are pushed by the test to every open connection; silence is simply
// pushing nothing. Also the text of the futures kline REST reply.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_exchange.hpp"

namespace pellomar::test {

class FakeStreamServer {
 public:
  FakeStreamServer();
  ~FakeStreamServer();
  FakeStreamServer(const FakeStreamServer&) = delete;
  FakeStreamServer& operator=(const FakeStreamServer&) = delete;

  std::string ws_base_url() const;  // "ws://127.0.0.1:PORT"
  std::uint16_t port() const;

  // Targets (path and query) of every connection accepted so far.
  std::vector<std::string> targets() const;
  // Text frames received from clients, in arrival order.
  std::vector<std::string> received() const;
  std::vector<std::string> pongs() const;
  std::size_t open_connections() const;

  // Each waits until the condition holds or the time runs out.
  bool wait_connections(std::size_t total, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_received(std::size_t total, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_pongs(std::size_t total, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_open(std::size_t open, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // To every open connection, in order: text, binary, ping, close, drop.
  void push(WsAction action);
  void send_text(std::string text) { push({WsAction::Kind::Text, std::move(text)}); }
  void send_binary(std::string data) { push({WsAction::Kind::Binary, std::move(data)}); }
  void ping(std::string payload) { push({WsAction::Kind::Ping, std::move(payload)}); }
  void close(std::uint16_t code = 1000, std::string reason = {}) {
    push({WsAction::Kind::Close, std::move(reason), code});
  }
  void drop() { push({WsAction::Kind::Drop, {}}); }

  // Frames queued but not yet written, over all connections.
  std::size_t backlog() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The message texts the exchanges send.
std::string binance_kline_message(const std::string& symbol, const std::string& interval, std::int64_t open_ms,
                                  double open, double high, double low, double close, double quote_volume,
                                  bool closed = false);
std::string bybit_kline_message(const std::string& code, const std::string& symbol, std::int64_t start_ms,
                                double open, double high, double low, double close, double turnover,
                                bool confirm = false);
// A /fapi/v1/klines?limit=1 reply body.
std::string futures_kline_reply(std::int64_t open_ms, double open, double high, double low, double close,
                                double quote_volume);

}  // namespace pellomar::test
