/*
 * Exercises HttpClient end to end against FakeExchange, an in-process server that serves routed or
 * scripted answers, fails on cue with a Fault, counts its connections and logs every request it
 * receives. Each test builds a client through the fixture, which trusts a test CA written into a
 * temporary directory, then drives a request with test::run_async and checks either the response
 * or the error kind with its exact text. Many cases loop over plain and TLS exchanges, so the same
 * behaviour holds on both transports. The fake's request log and connection count show what
 * actually left the client, such as nothing at all for a refused certificate or a malformed
 * request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>

#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_cert.hpp"
#include "net/http_client.hpp"

namespace pellomar::net {
namespace {
using test::Fault;
using test::FakeExchange;
using test::FakeResponse;
using test::Scripted;

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a client that trusts the test CA, with the given timeout and body bound; the default
  // bound 1u << 20 is 1048576 bytes. A failed create is reported together with the error text that
  // create filled in.
  HttpClient client(std::chrono::milliseconds timeout = std::chrono::seconds(5), std::size_t max_body = 1u << 20) {
    HttpClientOptions options;
    options.extra_ca_file = ca_.string();
    options.timeout = timeout;
    options.max_body_bytes = max_body;
    std::string error;
    auto c = HttpClient::create(options, error);
    EXPECT_TRUE(c) << error;
    return *c;
  }
  // Runs the client's awaitable send to completion through test::run_async and returns its result.
  // The lambda captures the client and request by reference, and run_async does not hand back
  // control while the task is still running.
  static HttpResult send(const HttpClient& c, HttpRequest request) {
    return test::run_async([&]() { return c.send(request); });
  }
  static HttpResult get(const HttpClient& c, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return send(c, std::move(request));
  }
  // dir_ is declared before ca_ so it already exists when ca_'s initializer writes the test CA
  // into it, because members are initialized in declaration order.
  test::TempDir dir_;
  std::filesystem::path ca_ = test::write_test_ca(dir_.path());
};

// Any HTTP status counts as a successful result, including a 502 with an HTML body and a 200 with
// an empty body; only transport failures make the result false. Header lookup ignores case, so the
// same header is found as content-type and as Content-Type.
TEST_F(HttpClientTest, AnswersOfAnyStatusAreResponses) {
  for (auto tls : {FakeExchange::Tls::None, FakeExchange::Tls::Trusted}) {
    FakeExchange fake(tls);
    fake.route("/ok", [](const auto&) { return FakeResponse{200, R"({"a":1})"}; });
    fake.route("/html", [](const auto&) { return FakeResponse{502, "<html>Bad Gateway</html>", "text/html"}; });
    fake.route("/empty", [](const auto&) { return FakeResponse{200, ""}; });
    auto c = client();
    auto ok = get(c, fake.base_url() + "/ok?x=1");
    ASSERT_TRUE(ok) << ok.error.text;
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->body, R"({"a":1})");
    ASSERT_TRUE(ok.response->header("content-type"));
    EXPECT_EQ(*ok.response->header("Content-Type"), "application/json");

    auto html = get(c, fake.base_url() + "/html");
    ASSERT_TRUE(html);
    EXPECT_EQ(html.response->status, 502);
    EXPECT_EQ(html.response->body, "<html>Bad Gateway</html>");

    auto empty = get(c, fake.base_url() + "/empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.response->body, "");
  }
}

// Checks the wire form against the fake's log: the method, the target with its query untouched, a
// Host header of address and port, a Content-Length matching the 9-byte body {"k":"v"}, and no
// User-Agent added by the client.
TEST_F(HttpClientTest, SendsTheRequestAsGiven) {
  FakeExchange fake(FakeExchange::Tls::None);
  fake.route("/p", [](const auto&) { return FakeResponse{200, "{}"}; });
  HttpRequest request;
  request.method = "POST";
  request.url = fake.base_url() + "/p?symbol=BTCUSDT&limit=5";
  request.headers = {{"X-B", "2"}, {"X-A", "1"}};
  request.body = R"({"k":"v"})";
  ASSERT_TRUE(send(client(), request));
  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/p?symbol=BTCUSDT&limit=5");
  EXPECT_EQ(log[0].header("Host"), "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(log[0].body, R"({"k":"v"})");
  EXPECT_EQ(log[0].header("Content-Length"), "9");
  EXPECT_FALSE(log[0].has_header("User-Agent"));
  // The caller's headers keep their order.
  std::vector<std::string> names;
  // Only the caller's X- headers are collected, so headers the client adds itself cannot disturb
  // the order being compared.
  for (auto& [n, v] : log[0].headers)
    if (n.rfind("X-", 0) == 0) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"X-B", "X-A"}));
}

// Each server fault maps to its own error kind and text prefix. A dropped connection is Send, a
// stall past the 300 ms timeout is Timeout, and a body cut short is Body. The text starts with the
// prefix followed by the full URL, including its query.
TEST_F(HttpClientTest, FailuresOfTheServerHaveTheirOwnKind) {
  struct Case {
    const char* name;
    Fault fault;
    HttpErrorKind kind;
    const char* prefix;
  };
  const Case cases[] = {
      {"dropped", Fault::Drop, HttpErrorKind::Send, "error sending request for url ("},
      {"stalled", Fault::Stall, HttpErrorKind::Timeout, "request timed out for url ("},
      {"truncated", Fault::TruncatedBody, HttpErrorKind::Body, "error reading response body for url ("},
  };
  for (auto tls : {FakeExchange::Tls::None, FakeExchange::Tls::Trusted}) {
    for (const auto& c : cases) {
      FakeExchange fake(tls);
      // The 2000-byte body gives the truncated case something to cut short.
      fake.script("/x", Scripted{c.fault, FakeResponse{200, std::string(2000, 'a')}});
      const std::string url = fake.base_url() + "/x?q=1";
      auto result = get(client(std::chrono::milliseconds(300)), url);
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error.kind, c.kind) << c.name;
      // rfind with position 0 returns 0 only when the text begins with the prefix immediately
      // followed by the URL.
      EXPECT_EQ(result.error.text.rfind(c.prefix + url, 0), 0u) << c.name << ": " << result.error.text;
    }
  }
}

// The send-failure text is the prefix, the URL exactly as given with its query, and a closing
// parenthesis, with nothing appended after it.
TEST_F(HttpClientTest, SendFailureTextIsExactlyTheUrl) {
  FakeExchange fake(FakeExchange::Tls::None);
  fake.script("/x", Scripted{Fault::Drop, {}});
  const std::string url = fake.base_url() + "/x?timestamp=1&signature=ab";
  auto result = get(client(), url);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error.text, "error sending request for url (" + url + ")");
}

TEST_F(HttpClientTest, RefusedConnectionIsASendFailure) {
  boost::asio::io_context io;
  // Binding to port 0 lets the OS pick a free port. Once the acceptor is closed, nothing listens
  // there, so the connect is refused and must be reported as Send with the same text as a dropped
  // request.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();  // nothing listens there now
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto result = get(client(), url);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error.kind, HttpErrorKind::Send);
  EXPECT_EQ(result.error.text, "error sending request for url (" + url + ")");
}

// Success needs both the test CA in the trust store and a certificate issued for the address used.
// Each failing case is a Send error, and the empty request log shows the handshake failed before
// any HTTP request was written.
TEST_F(HttpClientTest, TlsPeersAreVerified) {
  struct Case {
    FakeExchange::Tls tls;
    bool trust_test_ca;
    bool ok;
  };
  const Case cases[] = {
      {FakeExchange::Tls::Trusted, true, true},
      {FakeExchange::Tls::Trusted, false, false},   // the system store does not know the test CA
      {FakeExchange::Tls::Untrusted, true, false},  // another CA's certificate
      {FakeExchange::Tls::WrongHost, true, false},  // the right CA, the wrong name
  };
  for (const auto& c : cases) {
    FakeExchange fake(c.tls);
    fake.route("/x", [](const auto&) { return FakeResponse{200, "{}"}; });
    HttpClientOptions options;
    if (c.trust_test_ca) options.extra_ca_file = ca_.string();
    std::string error;
    auto cl = HttpClient::create(options, error);
    ASSERT_TRUE(cl) << error;
    auto result = get(*cl, fake.base_url() + "/x");
    EXPECT_EQ(bool(result), c.ok) << int(c.tls) << " " << c.trust_test_ca;
    if (!c.ok) {
      EXPECT_EQ(result.error.kind, HttpErrorKind::Send);
      EXPECT_TRUE(fake.requests().empty());  // nothing reached the server
    }
  }
}

// A refused certificate says why and what to do, unlike an outage; a
// TLS-inspecting office proxy shows up as one of these.
TEST_F(HttpClientTest, ARefusedCertificateSaysWhyAndWhatToDo) {
  // Advice shared by the two refusals an intercepting proxy would cause: an unknown issuer and a
  // certificate for another name.
  constexpr const char* kOtherNetwork =
      "если сеть проверяет защищённые соединения через прокси (так бывает в офисах), попросите администратора "
      "пропустить этот адрес или подключитесь через другую сеть";
  struct Case {
    FakeExchange::Tls tls;
    std::string why;
  };
  const Case cases[] = {
      {FakeExchange::Tls::Untrusted,
       std::string("он выдан неизвестным центром сертификации (прокси или подмена?) — ") + kOtherNetwork},
      {FakeExchange::Tls::WrongHost, std::string("он выдан для другого адреса (прокси?) — ") + kOtherNetwork},
      {FakeExchange::Tls::Expired, "срок его действия истёк — проверьте дату и время компьютера"},
      {FakeExchange::Tls::NotYetValid, "он ещё не действует — проверьте дату и время компьютера"},
  };
  // The text names the host from the URL and gives a reason for each failure. Unknown-issuer and
  // wrong-name refusals carry the network advice, while expired and not-yet-valid certificates
  // point at the computer's date and time.
  for (const auto& c : cases) {
    FakeExchange fake(c.tls);
    fake.route("/x", [](const auto&) { return FakeResponse{200, "{}"}; });
    auto result = get(client(), fake.base_url() + "/x");
    ASSERT_FALSE(result) << int(c.tls);
    EXPECT_EQ(result.error.kind, HttpErrorKind::Send);
    EXPECT_EQ(result.error.text, "сертификат сервера 127.0.0.1 не принят: " + c.why) << int(c.tls);
    EXPECT_TRUE(fake.requests().empty());
  }
  // A name is checked as a name.
  FakeExchange wrong(FakeExchange::Tls::WrongHost);
  // Reaching the WrongHost server by name rather than by IP still fails the name check, and the
  // message shows the host as written in the URL, localhost.
  auto named = get(client(), "https://localhost:" + std::to_string(wrong.port()) + "/x");
  EXPECT_EQ(named.error.text,
            std::string("сертификат сервера localhost не принят: он выдан для другого адреса (прокси?) — ") + kOtherNetwork);
}

// The trusted test certificate is accepted for localhost, so verification passes by name. The Host
// header carries the name and port as written in the URL.
TEST_F(HttpClientTest, LocalhostNameIsVerifiedToo) {
  FakeExchange fake(FakeExchange::Tls::Trusted);
  fake.route("/x", [](const auto&) { return FakeResponse{200, "{}"}; });
  auto result = get(client(), "https://localhost:" + std::to_string(fake.port()) + "/x");
  ASSERT_TRUE(result) << result.error.text;
  EXPECT_EQ(fake.requests().at(0).header("Host"), "localhost:" + std::to_string(fake.port()));
}

// Each malformed request is rejected as InvalidRequest before the server is contacted: a header
// value with CR LF, a header name with a space, a method with a space, an ftp URL and a ws URL.
// The error text must not echo the injected CR LF.
TEST_F(HttpClientTest, BadRequestsAreRefusedBeforeSending) {
  FakeExchange fake(FakeExchange::Tls::None);
  auto c = client();
  HttpRequest injected;
  injected.url = fake.base_url() + "/x";
  injected.headers = {{"X-MBX-APIKEY", "key\r\nX-Evil: 1"}};
  HttpRequest bad_name;
  bad_name.url = fake.base_url() + "/x";
  bad_name.headers = {{"Bad Name", "v"}};
  HttpRequest bad_method;
  bad_method.method = "G T";
  bad_method.url = fake.base_url() + "/x";
  HttpRequest bad_url;
  bad_url.url = "ftp://127.0.0.1/x";
  HttpRequest ws_url;
  ws_url.url = "ws://127.0.0.1:1/x";
  for (const auto& r : {injected, bad_name, bad_method, bad_url, ws_url}) {
    auto result = send(c, r);
    ASSERT_FALSE(result) << r.url;
    EXPECT_EQ(result.error.kind, HttpErrorKind::InvalidRequest) << r.url;
    EXPECT_EQ(result.error.text.find("key\r\n"), std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// A redirect is returned as a plain response unless max_redirects is set. With 5 allowed, the
// relative Location /b?step=2 is resolved against /a and followed, and response->url reports the
// final address. /loop points at itself, so 3 allowed hops run out and the result is a Redirect
// error.
TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  FakeExchange fake(FakeExchange::Tls::Trusted);
  fake.route("/a", [](const auto&) {
    FakeResponse r{302, ""};
    r.headers = {{"Location", "/b?step=2"}};
    return r;
  });
  fake.route("/b", [](const auto&) { return FakeResponse{200, "final", "application/octet-stream"}; });
  fake.route("/loop", [](const auto&) {
    FakeResponse r{301, ""};
    r.headers = {{"Location", "/loop"}};
    return r;
  });
  auto c = client();
  auto plain = get(c, fake.base_url() + "/a");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain.response->status, 302);

  HttpRequest follow;
  follow.url = fake.base_url() + "/a";
  follow.max_redirects = 5;
  auto followed = send(c, follow);
  ASSERT_TRUE(followed) << followed.error.text;
  EXPECT_EQ(followed.response->status, 200);
  EXPECT_EQ(followed.response->body, "final");
  EXPECT_EQ(followed.response->url, fake.base_url() + "/b?step=2");

  HttpRequest loop;
  loop.url = fake.base_url() + "/loop";
  loop.max_redirects = 3;
  auto looped = send(c, loop);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error.kind, HttpErrorKind::Redirect);
}

TEST_F(HttpClientTest, OversizedBodiesAreRefused) {
  FakeExchange fake(FakeExchange::Tls::None);
  fake.route("/big", [](const auto&) { return FakeResponse{200, std::string(5000, 'x')}; });
  // With max_body set to 1000, a 5000-byte body makes the result fail with TooLarge.
  auto result = get(client(std::chrono::seconds(5), 1000), fake.base_url() + "/big");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error.kind, HttpErrorKind::TooLarge);
}

// A client's own bound fits a JSON answer; only a streamed download is let
// past it (see the updater), never a body taken whole into memory.
TEST_F(HttpClientTest, BodiesOverTheJsonBoundAreRefusedByDefault) {
  // A client with default options uses kMaxJsonBodyBytes as its bound. A body of exactly that size
  // passes and one byte more fails, so the bound is inclusive. The error text states the limit and
  // the URL.
  FakeExchange fake(FakeExchange::Tls::None);
  fake.route("/fits", [](const auto&) { return FakeResponse{200, std::string(kMaxJsonBodyBytes, ' ')}; });
  fake.route("/big", [](const auto&) { return FakeResponse{200, std::string(kMaxJsonBodyBytes + 1, ' ')}; });
  std::string error;
  auto c = HttpClient::create(HttpClientOptions{}, error);
  ASSERT_TRUE(c) << error;
  auto fits = get(*c, fake.base_url() + "/fits");
  ASSERT_TRUE(fits) << fits.error.text;
  EXPECT_EQ(fits.response->body.size(), kMaxJsonBodyBytes);
  auto big = get(*c, fake.base_url() + "/big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error.kind, HttpErrorKind::TooLarge);
  EXPECT_EQ(big.error.text, "response body too large (over 16 MiB) for url (" + fake.base_url() + "/big)");
}

// The request's own timeout wins over the client's, so the stalled server fails the request at 100
// ms instead of running on to the 10-minute client timeout.
TEST_F(HttpClientTest, RequestTimeOutOverridesTheClients) {
  FakeExchange fake(FakeExchange::Tls::None);
  fake.script("/x", Scripted{Fault::Stall, {}});
  HttpRequest request;
  request.url = fake.base_url() + "/x";
  request.timeout = std::chrono::milliseconds(100);
  auto result = send(client(std::chrono::minutes(10)), request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error.kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, UnreadableExtraCaFileFailsTheClient) {
  // Both a missing file and a file that is not a certificate make create fail, and the error names
  // the file's path. junk.pem is rewritten on each pass, so it exists before its own pass runs.
  for (std::string file : {(dir_ / "missing.pem").string(), (dir_ / "junk.pem").string()}) {
    std::ofstream(dir_ / "junk.pem") << "not a certificate";
    HttpClientOptions options;
    options.extra_ca_file = file;
    std::string error;
    EXPECT_FALSE(HttpClient::create(options, error)) << file;
    EXPECT_NE(error.find(file), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace pellomar::net

namespace pellomar::net {
namespace {

// Three GETs share one connection. After the fake drops the kept connection, the GET is retried
// once on a new connection, so the connection count reaches two. A dropped POST fails and adds
// only one entry to the log.
TEST_F(HttpClientTest, KeptConnectionsAreReusedAndRenewedWhenClosed) {
  for (auto tls : {FakeExchange::Tls::None, FakeExchange::Tls::Trusted}) {
    FakeExchange fake(tls);
    fake.route("/x", [](const auto&) { return FakeResponse{200, "{}"}; });
    auto c = client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(c, fake.base_url() + "/x"));
    EXPECT_EQ(fake.connections(), 1);

    // The server drops the kept connection: the GET goes out once more.
    fake.script("/x", Scripted{Fault::Drop, {}});
    auto renewed = get(c, fake.base_url() + "/x");
    ASSERT_TRUE(renewed) << renewed.error.text;
    EXPECT_EQ(fake.connections(), 2);
    // The three first GETs, plus the dropped attempt and its retry, make 5.
    EXPECT_EQ(fake.requests().size(), 5u);

    // A POST never rides a kept connection, and is never sent twice.
    fake.script("/x", Scripted{Fault::Drop, {}});
    HttpRequest post;
    post.method = "POST";
    post.url = fake.base_url() + "/x";
    EXPECT_FALSE(send(c, post));
    // Only the single POST attempt is added: 5 + 1 = 6.
    EXPECT_EQ(fake.requests().size(), 6u);

    // A copy of the client shares its connection; another client does not.
    HttpClient copy = c;
    ASSERT_TRUE(get(copy, fake.base_url() + "/x"));
    const int before = fake.connections();
    ASSERT_TRUE(get(client(), fake.base_url() + "/x"));
    // A fresh client opens its own connection, so the count rises by exactly one.
    EXPECT_EQ(fake.connections(), before + 1);
  }
}

}  // namespace
}  // namespace pellomar::net

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellomar::net {
namespace {

// A task that races a request against something else (the scanner's two
// feeds) must be able to drop the request at once.
TEST_F(HttpClientTest, ACancelledRequestIsAbandonedAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The stalled request races a 100 ms timer, and the timer wins with index 1. The || operator
  // waits for the losing request to wind up, so finishing well inside run_async's 10 s limit shows
  // the cancellation reached the request despite the 10-minute client timeout.
  FakeExchange fake(FakeExchange::Tls::Trusted);
  fake.script("/x", Scripted{Fault::Stall, {}});
  auto c = client(std::chrono::minutes(10));
  const auto started = std::chrono::steady_clock::now();
  auto winner = test::run_async(
      [&]() -> boost::asio::awaitable<std::size_t> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(100));
        auto outcome = co_await (c.get(fake.base_url() + "/x") || timer.async_wait(boost::asio::use_awaitable));
        co_return outcome.index();
      },
      std::chrono::seconds(10));
  EXPECT_EQ(winner, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The client is still usable afterwards.
  fake.route("/y", [](const auto&) { return FakeResponse{200, "{}"}; });
  // After the request is abandoned, the same client still completes a request to a new route.
  EXPECT_TRUE(get(c, fake.base_url() + "/y"));
}

}  // namespace
}  // namespace pellomar::net
