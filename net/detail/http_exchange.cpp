/*
 * Carries one HTTP/1.1 request and its answer over an open plain or TLS stream with Beast, and
 * reports every network outcome as an Exchanged value. Both exchange overloads forward to
 * exchange_over. It writes the request and reads the head under the body limit. It then leaves the
 * body unread, streams it through stream_body into the request's sink, or reads it whole into a
 * string. The returned flags say whether any of the answer arrived and whether the connection may
 * carry another request.
 */
#include "net/detail/http_exchange.hpp"

#include <functional>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace pellomar::net::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

HttpResult too_large(const std::string& url_text, std::size_t limit) {
  // Whole mebibytes are shown as MiB and anything else in bytes: 2097152 gives "2 MiB", while
  // 1500000 is not a multiple of 1048576 and gives "1500000 bytes".
  const std::string bound = limit >= (1u << 20) && limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                                           : std::to_string(limit) + " bytes";
  return fail(HttpErrorKind::TooLarge, "response body too large (over " + bound + ") for url (" + url_text + ")");
}

// Reads the rest of a body whose head `parser` has read, one piece at a time
// into the sink; the parser's body limit goes on counting.
template <class Stream>
asio::awaitable<Exchanged> stream_body(Stream& stream, beast::flat_buffer& buffer,
                                       http::response_parser<http::string_body>& head, const std::string& url_text,
                                       const std::function<bool(std::string_view)>& sink, std::size_t limit) {
  // Beast's converting constructor carries the parsed head over, so only the body is left to read,
  // into memory supplied step by step.
  http::response_parser<http::buffer_body> parser(std::move(head));
  HttpResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  for (const auto& field : parser.get())
    out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  out.url = url_text;
  std::vector<char> piece(kPieceBytes);
  error_code ec;
  while (!parser.is_done()) {
    // Each round points the body at the whole piece again; after the read, body().size holds the
    // room left, so the size minus it is the count that arrived.
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) {
      ec = {};
      parser.put_eof(ec);
    }
    if (ec == http::error::body_limit)
      co_return Exchanged{too_large(url_text, limit)};
    if (ec)
      co_return Exchanged{
          fail(HttpErrorKind::Body, "error reading response body for url (" + url_text + "): " + ec.message())};
    const std::size_t got = piece.size() - parser.get().body().size;
    // A sink that returns false ends the read with a Body failure, and the default flags of
    // Exchanged leave the connection unreused.
    if (got > 0 && !sink(std::string_view(piece.data(), got)))
      co_return Exchanged{fail(HttpErrorKind::Body, "the body's reader stopped for url (" + url_text + ")")};
  }
  // A body delimited by the end of the connection leaves nothing to reuse, even when the server
  // sent keep-alive.
  const bool reusable = parser.get().keep_alive() && !parser.need_eof();
  co_return Exchanged{HttpResult{std::move(out), {}}, false, reusable};
}

template <class Stream>
asio::awaitable<Exchanged> exchange_over(Stream& stream, beast::flat_buffer& buffer, const Url& url,
                                         const std::string& url_text, const HttpRequest& request, http::verb verb,
                                         const HttpClientOptions& options) {
  http::request<http::string_body> msg;
  msg.method(verb);
  msg.target(url.target);
  msg.version(11);
  msg.set(http::field::host, url.host_header);
  if (!options.user_agent.empty()) msg.set(http::field::user_agent, options.user_agent);
  for (const auto& h : request.headers) msg.insert(h.name, h.value);
  // A body is set whenever there is one or the method usually carries one, so an empty POST, PUT
  // or PATCH still passes through prepare_payload, which sets the length fields from the body.
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch) {
    msg.body() = request.body;
    msg.prepare_payload();
  }
  error_code ec;
  co_await http::async_write(stream, msg, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Exchanged{fail(HttpErrorKind::Send, send_error_text(url_text)), true};

  http::response_parser<http::string_body> parser;
  const std::size_t limit = options.max_body_bytes;
  parser.body_limit(limit);
  // A HEAD answer may announce a length but carries no body, and skip stops the parser from
  // waiting for one.
  if (verb == http::verb::head) parser.skip(true);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  // A Content-Length over the limit is refused with the head.
  if (ec == http::error::body_limit)
    co_return Exchanged{too_large(url_text, limit)};
  // nothing_back is set only when no byte of the head was parsed, which tells a connection that
  // closed before answering apart from one that broke mid-head.
  if (ec) co_return Exchanged{fail(HttpErrorKind::Send, send_error_text(url_text)), !parser.got_some()};
  auto response = [&](bool complete) {
    HttpResponse out;
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (const auto& field : res) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    out.body = std::move(res.body());
    out.url = url_text;
    out.complete = complete;
    return out;
  };
  const int status = static_cast<int>(parser.get().result_int());
  const bool success = status >= 200 && status <= 299;
  // Bodies left unread: a success's for a caller that needs a body only to
  // explain a failure, a failure's for a caller that streams a success. The
  // connection is dropped after an unread or broken-off body.
  const bool skip_body = request.body_sink ? !success : request.body_only_on_failure && success;
  // For example, a 404 for a request with a sink returns the head with complete false and no
  // reuse, because its body is still unread on the wire.
  if (skip_body) co_return Exchanged{HttpResult{response(false), {}}, false, false};
  if (request.body_sink) co_return co_await stream_body(stream, buffer, parser, url_text, request.body_sink, limit);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  // A body that ends with the connection may end without a TLS close_notify.
  if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) {
    ec = {};
    parser.put_eof(ec);
  }
  // This test runs before the body-limit check, so with body_only_on_failure an over-long or
  // broken-off failure body comes back cut and marked incomplete rather than as TooLarge or Body.
  if (ec && request.body_only_on_failure) co_return Exchanged{HttpResult{response(false), {}}, false, false};
  if (ec == http::error::body_limit)
    co_return Exchanged{too_large(url_text, limit)};
  if (ec)
    co_return Exchanged{
        fail(HttpErrorKind::Body, "error reading response body for url (" + url_text + "): " + ec.message())};

  const bool reusable = parser.get().keep_alive() && !parser.need_eof();
  co_return Exchanged{HttpResult{response(true), {}}, false, reusable};
}

}  // namespace

asio::awaitable<Exchanged> exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Url& url,
                                    const std::string& url_text, const HttpRequest& request, http::verb verb,
                                    const HttpClientOptions& options) {
  return exchange_over(stream, buffer, url, url_text, request, verb, options);
}

asio::awaitable<Exchanged> exchange(TlsStream& stream, beast::flat_buffer& buffer, const Url& url,
                                    const std::string& url_text, const HttpRequest& request, http::verb verb,
                                    const HttpClientOptions& options) {
  return exchange_over(stream, buffer, url, url_text, request, verb, options);
}

}  // namespace pellomar::net::detail
