#pragma once
// The inside of Connection, shared by connection_http.cpp and
// connection_ws.cpp (each instantiates its half of Beast once).
#include <functional>
#include <memory>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/server/any_stream.hpp"
#include "net/server/connection.hpp"

namespace pellomar::net::server {

struct Connection::Impl {
  explicit Impl(std::unique_ptr<AnyStream::Impl> s) : stream(std::move(s)) {}
  AnyStream stream;
  boost::beast::flat_buffer buffer;  // bytes read past the last request
  boost::beast::http::request<boost::beast::http::string_body> last;
  std::function<void(std::string_view)> pong;
  struct Ws;
  std::shared_ptr<Ws> ws;  // after ws_accept; shared_ptr: complete in connection_ws.cpp only
};

}  // namespace pellomar::net::server
