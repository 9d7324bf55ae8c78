/*
 * Runs a loopback HTTP and WebSocket server on its own thread. The constructor loads a certificate
 * chosen by the Tls mode, binds an OS-chosen port, registers default account and time routes and
 * starts the accept loop. Each accepted socket gets a detached session, which may complete a TLS
 * handshake and then hands the connection to serve; serve asks pick for each request's answer.
 * Routes, scripts, accounts, logs and counters sit in Impl under one mutex, so the test thread can
 * change and read them while sessions run.
 */
#include "fakes/fake_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/fake_exchange_impl.hpp"
#include "fakes/test_cert.hpp"

namespace pellomar::test {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::use_awaitable;
using boost::system::error_code;

// Returns a copy, so an absent header and an empty one both give an empty string; has_header tells
// them apart.
std::string FakeRequest::header(std::string_view name) const {
  const std::string* v = net::server::find_header(headers, name);
  return v ? *v : std::string();
}

bool FakeRequest::has_header(std::string_view name) const { return net::server::find_header(headers, name) != nullptr; }

// For example, "a=1&b&c=x=y" gives (a,1), (b,""), (c,x=y). An empty query gives no pairs, and a
// trailing '&' adds none.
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

// Reparses the query on each call and returns the first match, so a repeated name yields its first
// value.
std::optional<std::string> FakeRequest::param(std::string_view name) const {
  for (auto& [n, v] : params())
    if (n == name) return v;
  return std::nullopt;
}

// Counts every accepted socket, including ones whose TLS handshake later fails. A failed accept
// ends the loop for good.
asio::awaitable<void> FakeExchange::Impl::accept_loop() {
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


// With TLS, serve runs only when the awaited handshake result is falsy, the same convention serve
// follows for its reads and writes.
asio::awaitable<void> FakeExchange::Impl::session(tcp::socket socket) {
  if (!tls) {
    net::server::Connection conn(std::move(socket));
    co_await serve(conn);
    co_return;
  }
  net::server::Connection conn(std::move(socket), ssl);
  if (!co_await conn.handshake()) co_await serve(conn);
}


// Logs before choosing, so requests() also lists scripted and faulted requests. A queued script
// wins and is consumed once. Otherwise the handler is copied and called after unlocking, because
// handlers such as binance_signed lock the same non-recursive mutex.
Scripted FakeExchange::Impl::pick(const FakeRequest& request) {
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


// The timer never expires, so this returns only on cancellation or when the io_context stops.
asio::awaitable<void> FakeExchange::Impl::stall() {
  asio::steady_timer timer(io);
  timer.expires_at(asio::steady_timer::time_point::max());
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}


FakeExchange::FakeExchange(Tls tls) : impl_(std::make_unique<Impl>()), tls_(tls) {
  impl_->tls = tls != Tls::None;
  if (impl_->tls) {
    const auto& pki = test_pki();
    // Trusted and any mode not listed here use pki.server.
    const CertAndKey& ck = tls == Tls::Untrusted     ? pki.untrusted
                           : tls == Tls::WrongHost   ? pki.wrong_host
                           : tls == Tls::Expired     ? pki.expired
                           : tls == Tls::NotYetValid ? pki.not_yet_valid
                                                     : pki.server;
    impl_->ssl.use_certificate_chain(asio::buffer(ck.cert_pem));
    impl_->ssl.use_private_key(asio::buffer(ck.key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the OS pick a free port; port_ is read back after listen.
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

  // Uses the exchange's clock once an offset is set, and the computer's clock before that.
  auto server_ms = [impl = impl_.get()] {
    return impl->server_now().value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  };
  route("/fapi/v1/time", [server_ms](const FakeRequest&) {
    return FakeResponse{200, "{\"serverTime\":" + std::to_string(server_ms()) + "}"};
  });
  route("/v5/market/time", [server_ms](const FakeRequest&) {
    const auto ms = server_ms();
    // For example, ms = 12345 gives timeSecond "12", timeNano "12345000000" (six zeros appended)
    // and time 12345.
    return FakeResponse{200, "{\"retCode\":0,\"retMsg\":\"OK\",\"result\":{\"timeSecond\":\"" +
                                 std::to_string(ms / 1000) + "\",\"timeNano\":\"" + std::to_string(ms) +
                                 "000000\"},\"retExtInfo\":{},\"time\":" + std::to_string(ms) + "}"};
  });

  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Joining before impl_ is destroyed keeps the io thread from touching freed state.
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

// Keys are looked up per request, so accounts may be added after routes; a repeated key replaces
// its secret.
void FakeExchange::add_account(const std::string& api_key, const std::string& api_secret) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[api_key] = api_secret;
}

void FakeExchange::route(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

// Each queued answer serves one request; once the queue is empty, the path falls back to its
// route.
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

// Routes, scripts, accounts and the connection count are kept.
void FakeExchange::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  impl_->ws_messages.clear();
  impl_->ws_pongs.clear();
}

}  // namespace pellomar::test
