// Connection: set-up and the HTTP half.
#include <strings.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "net/server/connection_impl.hpp"

namespace pellomar::net::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  // Lengths are compared before strncasecmp, so "host" finds "Host" but not "Hostname", and the
  // first match in header order wins.
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return &v;
  return nullptr;
}

std::string_view Request::header(std::string_view name) const {
  const std::string* v = find_header(headers, name);
  // An absent header and one sent empty both give an empty view, and only find_header tells them
  // apart.
  return v ? std::string_view(*v) : std::string_view();
}

int refused_request_status(const error_code& ec) {
  // These two codes come from the parser limits set in read_request: a head over header_bytes
  // gives 431, a body over body_bytes gives 413.
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  // The request as sent is not HTTP.
  for (http::error e : {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target,
                        http::error::bad_version, http::error::bad_field, http::error::bad_value,
                        http::error::bad_content_length, http::error::bad_transfer_encoding, http::error::bad_chunk,
                        http::error::bad_chunk_extension, http::error::bad_obs_fold,
                        http::error::multiple_content_length, http::error::unexpected_body})
    if (ec == e) return 400;
  // Any other code, such as end of stream or a deadline, has no answer.
  return 0;
}

Connection::Connection(asio::ip::tcp::socket socket) : impl_(std::make_unique<Impl>(plain_stream(std::move(socket)))) {}

Connection::Connection(asio::ip::tcp::socket socket, asio::ssl::context& tls)
    : impl_(std::make_unique<Impl>(tls_stream(std::move(socket), tls))) {}

Connection::~Connection() = default;

asio::awaitable<error_code> Connection::handshake() {
  error_code ec;
  auto& s = impl_->stream.impl();
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // The erased DoneHandler wraps the coroutine's handler, and redirect_error stores a failure in
  // ec rather than throwing it.
  co_await asio::async_initiate<decltype(token), void(error_code)>(
      [&s](auto handler) { s.handshake(std::move(handler)); }, token);
  co_return ec;
}

void Connection::expires_after(std::chrono::steady_clock::duration d) { impl_->stream.impl().expires_after(d); }
void Connection::expires_never() { impl_->stream.impl().expires_never(); }
void Connection::close() { impl_->stream.impl().close(); }

asio::awaitable<error_code> Connection::read_request(Request& out, RequestLimits limits) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  parser.body_limit(limits.body_bytes);
  error_code ec;
  // impl_->buffer outlives the call, so bytes read beyond this request are parsed by the next
  // read_request.
  co_await http::async_read(impl_->stream, impl_->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // On failure both out and the kept request stay as they were.
  if (ec) co_return ec;
  // The whole request is kept because write_response takes its HTTP version and ws_accept answers
  // it as the upgrade.
  impl_->last = parser.release();
  const auto& req = impl_->last;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  // out may be reused, so headers are cleared before being filled in wire order, and every other
  // field is overwritten.
  out.headers.clear();
  for (const auto& f : req) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = req.body();
  out.keep_alive = req.keep_alive();
  out.websocket_upgrade = beast::websocket::is_upgrade(req);
  co_return ec;
}

namespace {

http::response<http::string_body> message(const Response& r, unsigned version) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  // Beast's set replaces a field of the same name, so a repeated name in r.headers keeps its last
  // value.
  for (const auto& [n, v] : r.headers) res.set(n, v);
  res.body() = r.body;
  res.keep_alive(r.keep_alive);
  // A given content_length is written as-is and prepare_payload is skipped, so a HEAD answer can
  // promise bytes it never carries.
  if (r.content_length) res.content_length(*r.content_length);
  else res.prepare_payload();
  return res;
}

}  // namespace

asio::awaitable<error_code> Connection::write_response(const Response& response) {
  auto res = message(response, impl_->last.version());
  error_code ec;
  co_await http::async_write(impl_->stream, res, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> Connection::write_cut_response(const Response& response, std::size_t body_bytes) {
  auto res = message(response, impl_->last.version());
  // Only the head goes through the serializer, and it promises the whole body: a 1000-byte body
  // with body_bytes 10 sends Content-Length 1000 and then 10 bytes.
  http::response_serializer<http::string_body> sr{res};
  error_code ec;
  co_await http::async_write_header(impl_->stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  // The min clamps body_bytes past the body's size to the whole body.
  co_await asio::async_write(impl_->stream, asio::buffer(response.body.data(), std::min(body_bytes, response.body.size())),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<error_code> Connection::write_raw(std::string_view bytes) {
  error_code ec;
  // async_write repeats write_some until every byte is written or one call fails.
  co_await asio::async_write(impl_->stream, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace pellomar::net::server
