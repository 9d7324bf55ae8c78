#pragma once
// An in-process stand-in for the exchanges' REST and WebSocket servers on
// 127.0.0.1: plain or TLS (trusted, untrusted or for the wrong host), a log
// of every request, handlers per path, signature checks for Binance and Bybit,
// and scripted answers and faults for the next requests of a path.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellomar::test {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;
  std::string query;   // after "?", as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The query split at "&" and "=", values as received (not decoded).
  std::vector<std::pair<std::string, std::string>> params() const;
  std::optional<std::string> param(std::string_view name) const;
};

struct FakeResponse {
  FakeResponse(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json")
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)) {}
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class Fault {
  None,           // answer with the response
  Drop,           // close the connection without a word
  Stall,          // never answer (until the fake stops)
  TruncatedBody,  // send the head and half of the body, then close
};

struct Scripted {
  Fault fault = Fault::None;
  FakeResponse response;
};

using Handler = std::function<FakeResponse(const FakeRequest&)>;

// What a WebSocket path does.
struct WsAction {
  enum class Kind { Text, Binary, Ping, Close, Drop, Stall };
  Kind kind = Kind::Text;
  std::string data;            // Close: the reason
  std::uint16_t code = 1000;   // Close: the status code
};
struct WsBehavior {
  std::vector<WsAction> on_open;
  // Answers to each text message received; empty: none.
  std::function<std::vector<WsAction>(const std::string& message)> on_message;
};

class FakeExchange {
 public:
  enum class Tls { None, Trusted, Untrusted, WrongHost, Expired, NotYetValid };
  explicit FakeExchange(Tls tls = Tls::Trusted);
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  // "https://127.0.0.1:PORT" (or http:// without TLS); no trailing slash.
  std::string base_url() const;
  // "wss://127.0.0.1:PORT" (or ws://).
  std::string ws_base_url() const;
  std::uint16_t port() const { return port_; }

  // An account whose requests pass the signature checks.
  void add_account(const std::string& api_key, const std::string& api_secret);
  // The handler of `path` for any method; replaces an earlier one.
  void route(const std::string& path, Handler handler);
  // The next request of `path` gets this instead of its handler; several
  // calls queue up in order.
  void script(const std::string& path, Scripted next);
  void ws_route(const std::string& path, WsBehavior behavior);

  std::vector<FakeRequest> requests() const;
  int connections() const;  // accepted so far
  std::vector<std::string> ws_messages() const;  // text messages received
  std::vector<std::string> ws_pongs() const;     // payloads of pongs received
  void clear_log();

  // The exchange's clock runs `ms` ahead of the computer's (behind when
  // negative): from now on signed requests whose timestamp falls outside the
  // exchange's window are refused (Binance -1021, Bybit 10002). Both public
  // time requests (/fapi/v1/time, /v5/market/time) answer the exchange's time.
  void set_clock_offset(std::int64_t ms);
  // Wrap a handler in the exchange's signature check; a request with an
  // unknown key or a wrong signature gets the exchange's error object.
  Handler binance_signed(Handler ok) const;
  Handler bybit_signed(Handler ok) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  Tls tls_;
};

// HMAC-SHA-256 as lower-case hex, computed independently of the program's
// own signing code.
std::string reference_hmac_hex(const std::string& key, const std::string& message);

}  // namespace pellomar::test
