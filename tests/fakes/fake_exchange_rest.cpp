// The fake's HTTP side: requests, scripted answers and faults.
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "fakes/fake_exchange_impl.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using boost::system::error_code;

template <class Stream>
asio::awaitable<void> FakeExchange::Impl::serve(Stream& stream) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(16u << 20);
    error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      co_await serve_ws(stream, std::move(req));
      co_return;
    }
    FakeRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    for (const auto& f : req) request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    request.body = req.body();

    Scripted action = pick(request);
    if (action.fault == Fault::Drop) co_return;
    if (action.fault == Fault::Stall) {
      co_await stall();
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(action.response.status), req.version()};
    res.set(http::field::content_type, action.response.content_type);
    for (const auto& [n, v] : action.response.headers) res.set(n, v);
    res.body() = action.response.body;
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (action.fault == Fault::TruncatedBody) {
      // The head promises the whole body; only half of it follows.
      http::response_serializer<http::string_body> sr{res};
      co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
      const std::string half = action.response.body.substr(0, action.response.body.size() / 2);
      co_await asio::async_write(stream, asio::buffer(half), asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    if (ec || !req.keep_alive()) co_return;
  }
}

template asio::awaitable<void> FakeExchange::Impl::serve(beast::tcp_stream&);
template asio::awaitable<void> FakeExchange::Impl::serve(beast::ssl_stream<beast::tcp_stream>&);

}  // namespace pellomar::test
