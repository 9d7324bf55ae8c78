#include "fakes/fake_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <strings.h>

#include <openssl/evp.h>

#include "fakes/test_cert.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using asio::use_awaitable;
using boost::system::error_code;

std::string reference_hmac_hex(const std::string& key, const std::string& message) {
  unsigned char out[64];
  size_t len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, sizeof out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s.push_back(hex[out[i] >> 4]);
    s.push_back(hex[out[i] & 15]);
  }
  return s;
}

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return {};
}

bool FakeRequest::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> FakeRequest::params() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    const std::size_t eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> FakeRequest::param(std::string_view name) const {
  for (auto& [n, v] : params())
    if (n == name) return v;
  return std::nullopt;
}

struct FakeExchange::Impl {
  asio::io_context io{1};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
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

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ssl);
    error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (!ec) co_await serve(stream);
  }

  Scripted pick(const FakeRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      auto s = scripts.find(request.path);
      if (s != scripts.end() && !s->second.empty()) {
        Scripted next = std::move(s->second.front());
        s->second.pop_front();
        return next;
      }
      auto r = routes.find(request.path);
      if (r != routes.end()) handler = r->second;
    }
    if (!handler) return {Fault::None, {404, R"({"error":"no such path"})"}};
    return {Fault::None, handler(request)};
  }

  asio::awaitable<void> stall() {
    asio::steady_timer timer(io);
    timer.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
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

  template <class Stream>
  asio::awaitable<void> serve_ws(Stream& stream, http::request<http::string_body> req) {
    WsBehavior behavior;
    {
      std::lock_guard lock(mutex);
      const std::string target(req.target());
      auto it = ws_routes.find(target.substr(0, target.find('?')));
      if (it == ws_routes.end()) co_return;
      behavior = it->second;
    }
    websocket::stream<Stream&> ws(stream);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mutex);
      ws_pongs.emplace_back(payload);
    });
    error_code ec;
    co_await ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    if (!co_await play(ws, behavior.on_open)) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      const std::string message = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!ws.got_text()) continue;
      {
        std::lock_guard lock(mutex);
        ws_messages.push_back(message);
      }
      if (behavior.on_message && !co_await play(ws, behavior.on_message(message))) co_return;
    }
  }

  // Plays the actions; false when the connection is over.
  template <class Ws>
  asio::awaitable<bool> play(Ws& ws, const std::vector<WsAction>& actions) {
    error_code ec;
    for (const auto& a : actions) {
      switch (a.kind) {
        case WsAction::Kind::Text:
        case WsAction::Kind::Binary:
          ws.text(a.kind == WsAction::Kind::Text);
          co_await ws.async_write(asio::buffer(a.data), asio::redirect_error(use_awaitable, ec));
          break;
        case WsAction::Kind::Ping:
          co_await ws.async_ping(websocket::ping_data(a.data), asio::redirect_error(use_awaitable, ec));
          break;
        case WsAction::Kind::Close:
          co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, a.data),
                                  asio::redirect_error(use_awaitable, ec));
          co_return false;
        case WsAction::Kind::Drop: co_return false;
        case WsAction::Kind::Stall: co_await stall(); co_return false;
      }
      if (ec) co_return false;
    }
    co_return true;
  }
};

FakeExchange::FakeExchange(Tls tls) : impl_(std::make_unique<Impl>()), tls_(tls) {
  impl_->tls = tls != Tls::None;
  if (impl_->tls) {
    const auto& pki = test_pki();
    const CertAndKey& ck = tls == Tls::Untrusted ? pki.untrusted : tls == Tls::WrongHost ? pki.wrong_host : pki.server;
    impl_->ssl.use_certificate_chain(asio::buffer(ck.cert_pem));
    impl_->ssl.use_private_key(asio::buffer(ck.key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();

  // The account paths answer like the real exchanges once signed correctly.
  route("/fapi/v2/account", binance_signed([](const FakeRequest&) {
          return FakeResponse{200, R"({"totalWalletBalance":"100.0","assets":[],"positions":[]})"};
        }));
  route("/v5/user/query-api", bybit_signed([](const FakeRequest&) {
          return FakeResponse{200, R"({"retCode":0,"retMsg":"OK","result":{"readOnly":1},"retExtInfo":{},"time":1})"};
        }));

  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeExchange::~FakeExchange() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeExchange::base_url() const {
  return std::string(tls_ == Tls::None ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeExchange::ws_base_url() const {
  return std::string(tls_ == Tls::None ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeExchange::add_account(const std::string& api_key, const std::string& api_secret) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[api_key] = api_secret;
}

void FakeExchange::route(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void FakeExchange::script(const std::string& path, Scripted next) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path].push_back(std::move(next));
}

void FakeExchange::ws_route(const std::string& path, WsBehavior behavior) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_routes[path] = std::move(behavior);
}

std::vector<FakeRequest> FakeExchange::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

int FakeExchange::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::vector<std::string> FakeExchange::ws_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_messages;
}

std::vector<std::string> FakeExchange::ws_pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_pongs;
}

void FakeExchange::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  impl_->ws_messages.clear();
  impl_->ws_pongs.clear();
}

Handler FakeExchange::binance_signed(Handler ok) const {
  Impl* impl = impl_.get();
  return [impl, ok = std::move(ok)](const FakeRequest& r) -> FakeResponse {
    std::string secret;
    {
      std::lock_guard lock(impl->mutex);
      auto it = impl->accounts.find(r.header("X-MBX-APIKEY"));
      if (it == impl->accounts.end())
        return {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"};
      secret = it->second;
    }
    const auto at = r.query.rfind("&signature=");
    if (at == std::string::npos || !r.param("timestamp"))
      return {400, R"({"code":-1102,"msg":"Mandatory parameter 'signature' was not sent, was empty/null, or malformed."})"};
    if (reference_hmac_hex(secret, r.query.substr(0, at)) != r.query.substr(at + 11))
      return {400, R"({"code":-1022,"msg":"Signature for this request is not valid."})"};
    return ok(r);
  };
}

Handler FakeExchange::bybit_signed(Handler ok) const {
  Impl* impl = impl_.get();
  return [impl, ok = std::move(ok)](const FakeRequest& r) -> FakeResponse {
    const std::string key = r.header("X-BAPI-API-KEY");
    std::string secret;
    {
      std::lock_guard lock(impl->mutex);
      auto it = impl->accounts.find(key);
      if (it == impl->accounts.end())
        return {401, R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})"};
      secret = it->second;
    }
    const std::string text = r.header("X-BAPI-TIMESTAMP") + key + r.header("X-BAPI-RECV-WINDOW") + r.query;
    if (reference_hmac_hex(secret, text) != r.header("X-BAPI-SIGN"))
      return {200, R"({"retCode":10004,"retMsg":"error sign!","result":{},"retExtInfo":{},"time":1})"};
    return ok(r);
  };
}

}  // namespace pellomar::test
