#pragma once
// The inside of FakeExchange, shared by its files: fake_exchange.cpp (the
// public surface, connections, routing), fake_exchange_rest.cpp (HTTP),
// fake_exchange_ws.cpp (WebSocket after an upgrade) and
// fake_exchange_accounts.cpp (signature checks). Beast's HTTP and WebSocket
// templates are each compiled in their own file.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fakes/fake_exchange.hpp"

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

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  Scripted pick(const FakeRequest& request);
  boost::asio::awaitable<void> stall();
  // For beast::tcp_stream and beast::ssl_stream<beast::tcp_stream>.
  template <class Stream>
  boost::asio::awaitable<void> serve(Stream& stream);
  template <class Stream>
  boost::asio::awaitable<void> serve_ws(Stream& stream,
                                        boost::beast::http::request<boost::beast::http::string_body> req);
  template <class Ws>
  boost::asio::awaitable<bool> play(Ws& ws, const std::vector<WsAction>& actions);
};

}  // namespace pellomar::test
