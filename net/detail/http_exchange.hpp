#pragma once
// One request and its response over an open connection. Beast's HTTP
// templates live in http_exchange.cpp alone; the client above it (pool,
// redirects, time-outs) sees only these declarations.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/verb.hpp>

#include "net/detail/transport.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace pellomar::net::detail {

// One connection, plain or TLS, with what was read past the last response.
struct Connection {
  std::string key;  // scheme, host and port
  std::unique_ptr<boost::beast::tcp_stream> plain;
  std::unique_ptr<TlsStream> secure;
  boost::beast::flat_buffer buffer;
};

inline HttpResult fail(HttpErrorKind kind, std::string text) { return {std::nullopt, {kind, std::move(text)}}; }

struct Exchanged {
  HttpResult result;
  bool nothing_back = false;  // failed before a byte of the answer arrived
  bool reusable = false;      // the answer is complete and the server keeps the connection
};

// Writes the request and reads the answer; never throws for network reasons.
boost::asio::awaitable<Exchanged> exchange(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                           const Url& url, const std::string& url_text, const HttpRequest& request,
                                           boost::beast::http::verb verb, const HttpClientOptions& options);
boost::asio::awaitable<Exchanged> exchange(TlsStream& stream, boost::beast::flat_buffer& buffer, const Url& url,
                                           const std::string& url_text, const HttpRequest& request,
                                           boost::beast::http::verb verb, const HttpClientOptions& options);

}  // namespace pellomar::net::detail
