#pragma once
// The inside of FakeExchange, shared by its files: fake_exchange.cpp (the
// public surface, connections, routing), fake_exchange_rest.cpp (HTTP),
// fake_exchange_ws.cpp (WebSocket after an upgrade) and
// fake_exchange_accounts.cpp (signature checks). HTTP and WebSocket come
// from the shared loopback server connection.
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "fakes/fake_exchange.hpp"
#include "net/server/connection.hpp"

namespace pellomar::test {

struct FakeExchange::Impl {
  boost::asio::io_context io{1};
  boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  bool tls = false;

  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::map<std::string, std::deque<Scripted>> scripts;
  std::map<std::string, WsBehavior> ws_routes;
  std::map<std::string, std::string> accounts;
  std::vector<FakeRequest> log;
  std::vector<std::string> ws_messages;
  std::vector<std::string> ws_pongs;
  int connections = 0;
  // The exchange's clock against the computer's, once set: signed requests
  // outside its receive window are refused as the exchanges refuse them.
  std::optional<std::int64_t> clock_offset_ms;
  std::optional<std::int64_t> server_now() const;  // none while no offset is set

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  Scripted pick(const FakeRequest& request);
  boost::asio::awaitable<void> stall();
  boost::asio::awaitable<void> serve(net::server::Connection& conn);
  boost::asio::awaitable<void> serve_ws(net::server::Connection& conn, const std::string& target);
  boost::asio::awaitable<bool> play(net::server::Connection& conn, const std::vector<WsAction>& actions);
};

}  // namespace pellomar::test
