// The fake's HTTP side: requests, scripted answers and faults.
#include "fakes/fake_exchange_impl.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
using net::server::Connection;

// Serves requests on one connection until a read or write fails, keep-alive is not asked for, a
// fault ends it, or a WebSocket upgrade hands it to serve_ws. Reads allow 8 KiB of headers and 16
// MiB of body.
asio::awaitable<void> FakeExchange::Impl::serve(Connection& conn) {
  for (;;) {
    net::server::Request req;
    if (co_await conn.read_request(req, {.header_bytes = 8 * 1024, .body_bytes = 16u << 20})) co_return;
    if (req.websocket_upgrade) {
      co_await serve_ws(conn, req.target);
      co_return;
    }
    FakeRequest request;
    request.method = std::move(req.method);
    request.target = std::move(req.target);
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    request.headers = std::move(req.headers);
    request.body = std::move(req.body);

    Scripted action = pick(request);
    // Drop and Stall return without writing, which ends the session that holds the connection.
    if (action.fault == Fault::Drop) co_return;
    if (action.fault == Fault::Stall) {
      co_await stall();
      co_return;
    }
    net::server::Response res;
    res.status = action.response.status;
    res.headers.emplace_back("Content-Type", action.response.content_type);
    for (auto& h : action.response.headers) res.headers.push_back(h);
    res.body = std::move(action.response.body);
    res.keep_alive = req.keep_alive;
    // With a 10-byte body, the head is written and only 5 body bytes follow.
    if (action.fault == Fault::TruncatedBody) {
      // The head promises the whole body; only half of it follows.
      co_await conn.write_cut_response(res, res.body.size() / 2);
      co_return;
    }
    if (co_await conn.write_response(res) || !req.keep_alive) co_return;
  }
}

}  // namespace pellomar::test
