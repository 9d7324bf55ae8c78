// The fake's WebSocket side, after an upgrade on either kind of connection.
#include "fakes/fake_exchange_impl.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
using net::server::Connection;

// Plays the actions; false when the connection is over.
asio::awaitable<bool> FakeExchange::Impl::play(Connection& conn, const std::vector<WsAction>& actions) {
  // Text and Binary share ws_write with a text flag. Close, Drop and Stall each end the sequence,
  // and a failed write or ping stops it early, so later actions are never played.
  for (const auto& a : actions) {
    boost::system::error_code ec;
    switch (a.kind) {
      case WsAction::Kind::Text:
      case WsAction::Kind::Binary: ec = co_await conn.ws_write(a.data, a.kind == WsAction::Kind::Text); break;
      case WsAction::Kind::Ping: ec = co_await conn.ws_ping(a.data); break;
      case WsAction::Kind::Close: co_await conn.ws_close(a.code, a.data); co_return false;
      case WsAction::Kind::Drop: co_return false;
      case WsAction::Kind::Stall: co_await stall(); co_return false;
    }
    if (ec) co_return false;
  }
  co_return true;
}

// The route is matched on the target's path without its query. An unknown path returns before
// ws_accept, so the upgrade is never completed. The behavior is copied so that on_message runs
// outside the lock.
asio::awaitable<void> FakeExchange::Impl::serve_ws(Connection& conn, const std::string& target) {
  WsBehavior behavior;
  {
    std::lock_guard lock(mutex);
    auto it = ws_routes.find(target.substr(0, target.find('?')));
    if (it == ws_routes.end()) co_return;
    behavior = it->second;
  }
  conn.on_pong([this](std::string_view payload) {
    std::lock_guard lock(mutex);
    ws_pongs.emplace_back(payload);
  });
  if (co_await conn.ws_accept()) co_return;
  if (!co_await play(conn, behavior.on_open)) co_return;
  std::string message;
  for (;;) {
    bool text = false;
    if (co_await conn.ws_read(message, text)) co_return;
    // Binary messages are neither logged nor answered.
    if (!text) continue;
    {
      std::lock_guard lock(mutex);
      ws_messages.push_back(message);
    }
    if (behavior.on_message && !co_await play(conn, behavior.on_message(message))) co_return;
  }
}

}  // namespace pellomar::test
