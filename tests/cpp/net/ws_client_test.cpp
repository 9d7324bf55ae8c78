/*
 * Drives WsConnection end to end from coroutines that run_async runs to completion. The server is
 * either a FakeExchange whose routes follow a scripted WsBehavior, or a RawWsPeer that writes
 * hand-built frames. Every test connects with the fixture's options, which trust a CA written into
 * a temporary folder and bound the connect to two seconds. Each test collects the WsMessage kinds,
 * data and error texts that reads and sends give back, then checks them against what the fake
 * server recorded. The tests cover plain and TLS streams, timeouts, drops, closes, the size bound,
 * refused certificates and upgrades, ping floods and heartbeats.
 */
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/run_async.hpp"
#include "fakes/test_cert.hpp"
#include "net/ws_client.hpp"

namespace pellomar::net {
namespace {
using namespace std::chrono_literals;
using test::FakeExchange;
using test::WsAction;
using Kind = WsMessage::Kind;

class WsClientTest : public ::testing::Test {
 protected:
  // Returns a fresh copy on each call, so a test can set heartbeat fields on its own copy without
  // touching other connects; extra_ca_file is what lets a Tls::Trusted server's certificate
  // verify.
  WsOptions options() {
    WsOptions o;
    o.extra_ca_file = ca_.string();
    o.connect_timeout = 2s;
    return o;
  }
  // dir_ is declared before ca_ because members are built in declaration order, and ca_'s
  // initialiser writes the CA file into dir_.path().
  test::TempDir dir_;
  std::filesystem::path ca_ = test::write_test_ca(dir_.path());
};

// Echoes text, asks for a pong first, and closes on "bye".
test::WsBehavior echo() {
  // Each message other than "bye" gets a ping, a binary and a text in that order. The client
  // answers the ping on its own, so the caller's next two reads see "bin" and then "echo:…", never
  // the ping.
  test::WsBehavior b;
  b.on_open = {{WsAction::Kind::Text, "hello"}};
  b.on_message = [](const std::string& m) -> std::vector<WsAction> {
    if (m == "bye") return {{WsAction::Kind::Close, "done"}};
    return {{WsAction::Kind::Ping, "p-" + m}, {WsAction::Kind::Binary, "bin"}, {WsAction::Kind::Text, "echo:" + m}};
  };
  return b;
}

TEST_F(WsClientTest, EchoesAnswersPingsAndSeesTheClose) {
  // The same script runs once over plain TCP and once over TLS with a trusted certificate, so both
  // transports must give identical results.
  for (auto tls : {FakeExchange::Tls::None, FakeExchange::Tls::Trusted}) {
    FakeExchange fake(tls);
    fake.ws_route("/stream", echo());
    const std::string url = fake.ws_base_url() + "/stream?streams=btcusdt@kline_1m";
    auto seen = test::run_async([&]() -> boost::asio::awaitable<std::vector<WsMessage>> {
      std::vector<WsMessage> out;
      auto opened = co_await WsConnection::connect(url, options());
      // A failed connect is recorded as a single Failed entry, so the size assertion below fails
      // and prints opened.error through seen[0].
      if (!opened.connection) {
        out.push_back({Kind::Failed, {}, opened.error});
        co_return out;
      }
      auto& ws = *opened.connection;
      out.push_back(co_await ws.read(2s));  // hello
      // (g++ 12 mishandles co_await inside braced initialisers.)
      std::string sent = co_await ws.send_text("one");
      // send_text answers with an error string that is empty on success; wrapping it as a message
      // lets seen[1].error check that the send went through.
      out.push_back(WsMessage{Kind::Failed, {}, sent});
      out.push_back(co_await ws.read(2s));  // bin
      out.push_back(co_await ws.read(2s));  // echo:one
      co_await ws.send_text("bye");
      // The server's Close action surfaces as a Closed message whose error field carries the close
      // reason, here "done".
      out.push_back(co_await ws.read(2s));  // the close
      // A read on a stream that has already ended returns Closed again instead of waiting.
      out.push_back(co_await ws.read(2s));  // stays ended
      co_return out;
    });
    ASSERT_EQ(seen.size(), 6u) << seen[0].error;
    EXPECT_EQ(seen[0].kind, Kind::Text);
    EXPECT_EQ(seen[0].data, "hello");
    EXPECT_EQ(seen[1].error, "");
    EXPECT_EQ(seen[2].kind, Kind::Binary);
    EXPECT_EQ(seen[2].data, "bin");
    EXPECT_EQ(seen[3].kind, Kind::Text);
    EXPECT_EQ(seen[3].data, "echo:one");
    EXPECT_EQ(seen[4].kind, Kind::Closed);
    EXPECT_EQ(seen[4].error, "done");
    EXPECT_EQ(seen[5].kind, Kind::Closed);
    EXPECT_EQ(fake.ws_messages(), (std::vector<std::string>{"one", "bye"}));
    // One pong, carrying the ping's own payload "p-one", shows the client answered the server's
    // ping without the caller doing anything.
    EXPECT_EQ(fake.ws_pongs(), (std::vector<std::string>{"p-one"}));
    // requests() records REST calls only, so the upgrade request leaves it at zero.
    EXPECT_EQ(fake.requests().size(), 0u);  // the upgrade is not a REST request
  }
}

// Two ways a stream can end. After a read times out, the connection is finished: the next read
// gives Closed and a send gives an error. A server that drops the socket without a close frame
// makes the read after its last text come back Failed, not Closed.
TEST_F(WsClientTest, SilenceAndDropsEndTheStream) {
  FakeExchange fake(FakeExchange::Tls::None);
  test::WsBehavior stall;
  // Stall makes the server send nothing after the handshake, so only the read's own limit ends the
  // 100 ms read.
  stall.on_open = {{WsAction::Kind::Stall, ""}};
  test::WsBehavior drop;
  drop.on_open = {{WsAction::Kind::Text, "x"}, {WsAction::Kind::Drop, ""}};
  fake.ws_route("/stall", stall);
  fake.ws_route("/drop", drop);
  auto kinds = test::run_async([&]() -> boost::asio::awaitable<std::vector<Kind>> {
    std::vector<Kind> out;
    auto a = co_await WsConnection::connect(fake.ws_base_url() + "/stall", options());
    out.push_back((co_await a.connection->read(100ms)).kind);
    out.push_back((co_await a.connection->read(2s)).kind);
    std::string late = co_await a.connection->send_text("late");
    // The send's error text becomes a kind so that the single vector comparison also covers it:
    // Failed means the send was refused.
    out.push_back(!late.empty() ? Kind::Failed : Kind::Text);
    auto b = co_await WsConnection::connect(fake.ws_base_url() + "/drop", options());
    out.push_back((co_await b.connection->read(2s)).kind);
    out.push_back((co_await b.connection->read(2s)).kind);
    co_return out;
  });
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::TimedOut, Kind::Closed, Kind::Failed, Kind::Text, Kind::Failed}));
}

// Each URL fails at a different stage: an untrusted certificate, a path with no route, an http
// address on port 1, and an address with no host. All of them must still produce an error that
// starts with the same prefix quoting the exact URL.
TEST_F(WsClientTest, ConnectFailuresCarryTheClientsText) {
  FakeExchange untrusted(FakeExchange::Tls::Untrusted);
  untrusted.ws_route("/s", echo());
  FakeExchange plain(FakeExchange::Tls::None);  // no route: the upgrade is refused
  for (const std::string& url : {untrusted.ws_base_url() + "/s", plain.ws_base_url() + "/none",
                                std::string("http://127.0.0.1:1/s"), std::string("ws://")}) {
    auto result = test::run_async([&]() { return WsConnection::connect(url, options()); });
    EXPECT_FALSE(result.connection) << url;
    // rfind with a start position of 0 only matches at the beginning, so the comparison with 0 is
    // a prefix check.
    EXPECT_EQ(result.error.rfind("websocket connect failed for url (" + url + "): ", 0), 0u) << result.error;
  }
}

}  // namespace
}  // namespace pellomar::net

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace pellomar::net {
namespace {

// The awaitable operator || resolves when the first operand completes and cancels the other one.
// An index of 1 after about 100 ms shows that the pending 60-second read gave way to that
// cancellation. 99 is returned on a failed connect so that the expectation fails visibly.
TEST_F(WsClientTest, AReadCanBeDroppedByARace) {
  using namespace boost::asio::experimental::awaitable_operators;
  FakeExchange fake(FakeExchange::Tls::Trusted);
  test::WsBehavior quiet;
  quiet.on_open = {{WsAction::Kind::Stall, ""}};
  fake.ws_route("/quiet", quiet);
  auto winner = test::run_async(
      [&]() -> boost::asio::awaitable<std::size_t> {
        auto opened = co_await WsConnection::connect(fake.ws_base_url() + "/quiet", options());
        if (!opened.connection) co_return 99;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(100ms);
        auto outcome = co_await (opened.connection->read(60s) || timer.async_wait(boost::asio::use_awaitable));
        co_return outcome.index();
      },
      10s);
  EXPECT_EQ(winner, 1u);
}

}  // namespace
}  // namespace pellomar::net

namespace pellomar::net {
namespace {

// The fake server's WebSocket splits long messages into frames of a few
// kilobytes and sends small ones many to a segment: both must arrive whole and
// in order. The client's own close, while the server still streams, ends the
// stream without waiting for the caller to read what is in flight.
TEST_F(WsClientTest, LongAndManyMessagesArriveWholeAndACloseEndsAFlood) {
  // The expected layout is: entries 0–502 from /burst (one long text, 500 short texts, one binary,
  // the close), 503 the first flood text, 504 the read after close(), and 505 the late send's
  // error, 506 in all.
  for (auto tls : {FakeExchange::Tls::None, FakeExchange::Tls::Trusted}) {
    FakeExchange fake(tls);
    std::string long_text;
    while (long_text.size() < 300'000) long_text += "цена 價格 " + std::to_string(long_text.size()) + ";";
    const std::string long_binary(70'000, '\xfe');
    test::WsBehavior burst;
    burst.on_open.push_back({WsAction::Kind::Text, long_text});
    for (int i = 0; i < 500; ++i) burst.on_open.push_back({WsAction::Kind::Text, std::to_string(i)});
    burst.on_open.push_back({WsAction::Kind::Binary, long_binary});
    burst.on_open.push_back({WsAction::Kind::Close, "end"});
    fake.ws_route("/burst", burst);
    test::WsBehavior flood;
    for (int i = 0; i < 3000; ++i) flood.on_open.push_back({WsAction::Kind::Text, std::string(300, 'f')});
    fake.ws_route("/flood", flood);
    auto seen = test::run_async([&]() -> boost::asio::awaitable<std::vector<WsMessage>> {
      std::vector<WsMessage> out;
      auto a = co_await WsConnection::connect(fake.ws_base_url() + "/burst", options());
      if (!a.connection) co_return out;
      // Reads stop at the first message that is neither Text nor Binary, which is expected to be
      // the server's Close "end".
      for (;;) {
        out.push_back(co_await a.connection->read(5s));
        if (out.back().kind != Kind::Text && out.back().kind != Kind::Binary) break;
      }
      auto b = co_await WsConnection::connect(fake.ws_base_url() + "/flood", options());
      if (!b.connection) co_return out;
      out.push_back(co_await b.connection->read(5s));
      // The server still has most of its 3000 texts in flight. The next read must return Closed
      // instead of draining them.
      co_await b.connection->close();
      out.push_back(co_await b.connection->read(5s));
      std::string late = co_await b.connection->send_text("after");  // (not inside braces: g++ 12)
      out.push_back(WsMessage{Kind::Failed, {}, late});
      co_return out;
    });
    ASSERT_EQ(seen.size(), 506u);
    EXPECT_EQ(seen[0].kind, Kind::Text);
    EXPECT_TRUE(seen[0].data == long_text) << "the long message differs";
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[1 + i].data, std::to_string(i));
    EXPECT_EQ(seen[501].kind, Kind::Binary);
    EXPECT_TRUE(seen[501].data == long_binary);
    EXPECT_EQ(seen[502].kind, Kind::Closed);
    EXPECT_EQ(seen[502].error, "end");
    EXPECT_EQ(seen[503].data, std::string(300, 'f'));
    EXPECT_EQ(seen[504].kind, Kind::Closed);
    EXPECT_EQ(seen[505].error, "websocket connection is closed");
  }
}

// A stream message over the bound is refused as its frame's head arrives:
// the stream ends with the reason instead of the program taking it in.
TEST_F(WsClientTest, AMessageOverTheBoundEndsTheStreamWithTheReason) {
  // With a limit of kMaxWsMessageBytes, the first message sits exactly at the limit and must pass.
  // The second is one byte over and ends the stream. The third must never reach the caller.
  FakeExchange fake(FakeExchange::Tls::None);
  test::WsBehavior big;
  big.on_open.push_back({WsAction::Kind::Text, std::string(kMaxWsMessageBytes, 'k')});
  big.on_open.push_back({WsAction::Kind::Text, std::string(kMaxWsMessageBytes + 1, 'k')});
  big.on_open.push_back({WsAction::Kind::Text, "never read"});
  fake.ws_route("/big", big);
  auto seen = test::run_async([&]() -> boost::asio::awaitable<std::vector<WsMessage>> {
    std::vector<WsMessage> out;
    auto c = co_await WsConnection::connect(fake.ws_base_url() + "/big", options());
    if (!c.connection) co_return out;
    for (int i = 0; i < 3; ++i) out.push_back(co_await c.connection->read(5s));
    co_return out;
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, Kind::Text);
  EXPECT_EQ(seen[0].data.size(), kMaxWsMessageBytes);
  EXPECT_EQ(seen[1].kind, Kind::Failed);
  // The numbers quoted in the text are the size of the second message and kMaxWsMessageBytes.
  EXPECT_EQ(seen[1].error, "websocket read failed: message of 1048577 bytes larger than the limit of 1048576 bytes");
  // Only Text is excluded, because what a finished stream returns (Closed or Failed) is left open
  // here.
  EXPECT_NE(seen[2].kind, Kind::Text);  // the stream is finished
}

TEST_F(WsClientTest, ARefusedCertificateSaysWhy) {
  for (auto tls : {FakeExchange::Tls::Expired, FakeExchange::Tls::WrongHost}) {
    FakeExchange fake(tls);
    auto result = test::run_async([&]() { return WsConnection::connect(fake.ws_base_url() + "/x", options()); });
    EXPECT_FALSE(result.connection);
    const std::string why = tls == FakeExchange::Tls::Expired ? "срок его действия истёк" : "выдан для другого адреса";
    EXPECT_EQ(result.error.rfind("websocket connect failed for url (" + fake.ws_base_url() +
                                     "/x): сертификат сервера 127.0.0.1 не принят: ",
                                 0),
              0u)
        << result.error;
    EXPECT_NE(result.error.find(why), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace pellomar::net

#include "fakes/raw_ws_peer.hpp"

namespace pellomar::net {
namespace {

// A peer that pings far faster than it reads (thousands of pings in one
// write, its own socket never read meanwhile) gets one pong per batch the
// client takes in, for the latest ping: not one queued writer per ping.
TEST_F(WsClientTest, APingFloodIsAnsweredWithTheLatestPingOnly) {
  // The peer writes 20 000 ping frames (opcode 9) in one write and then a text "after". After that
  // it collects the pong frames (opcode 10) it receives, until one second passes with no frame.
  constexpr int kPings = 20'000;
  std::vector<std::string> pongs;
  std::atomic<bool> done{false};
  test::RawWsPeer peer([&](test::RawWsSocket& s) {
    std::string flood;
    for (int i = 0; i < kPings; ++i) flood += test::raw_server_frame(9, "p" + std::to_string(i));
    s.write_raw(flood);
    s.write_frame(1, "after");
    // Then it reads what came, until a second of quiet.
    while (auto f = s.read_frame(1s))
      if (f->opcode == 10) pongs.push_back(f->payload);
    done = true;
  });
  auto got = test::run_async([&]() -> boost::asio::awaitable<std::string> {
    auto opened = co_await WsConnection::connect(peer.ws_base_url() + "/s", options());
    if (!opened.connection) co_return opened.error;
    auto m = co_await opened.connection->read(5s);
    co_return m.data;
  });
  EXPECT_EQ(got, "after");
  // pongs is filled on the peer's side, so the test waits, for at most 60 s, for done before
  // inspecting it.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(done);
  ASSERT_FALSE(pongs.empty());
  // Fewer than one pong per ten pings means the client coalesced the pings; the last pong must
  // echo the last ping, "p19999".
  EXPECT_LT(pongs.size(), static_cast<std::size_t>(kPings / 10)) << "a pong per ping";
  EXPECT_EQ(pongs.back(), "p" + std::to_string(kPings - 1));
}

// With a heartbeat a quiet but living connection is not ended by the read's
// limit (the peer's pongs count); one that went silent altogether is, after
// the limit, and every refused upgrade says its HTTP status.
TEST_F(WsClientTest, HeartbeatsTellAQuietPeerFromASilentOne) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Three peers: one that answers pings but sends nothing, one that holds its socket without ever
  // answering, and a raw peer that answers a JSON text ping with a JSON text pong.
  FakeExchange quiet_peer(FakeExchange::Tls::None);
  quiet_peer.ws_route("/quiet", test::WsBehavior{});  // reads, answers pings, sends nothing
  std::vector<std::string> texts;
  test::RawWsPeer silent([](test::RawWsSocket& s) { s.hold(); });
  test::RawWsPeer bybit_like([&](test::RawWsSocket& s) {
    while (auto f = s.read_frame(2s)) {
      if (f->opcode == 1) texts.push_back(f->payload);
      if (f->payload == R"({"op":"ping"})") s.write_frame(1, R"({"op":"pong"})");
    }
  });
  auto o = options();
  // A 50 ms heartbeat is well under the 300 ms read limit, so a living peer answers several times
  // within each limit.
  o.heartbeat = 50ms;
  auto kinds = test::run_async([&]() -> boost::asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> out;
    auto a = co_await WsConnection::connect(quiet_peer.ws_base_url() + "/quiet", o);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(800ms);
    // The 800 ms timer wins, which shows that the quiet peer's pongs keep resetting the 300 ms
    // limit.
    auto first = co_await (a.connection->read(300ms) || timer.async_wait(boost::asio::use_awaitable));
    out.push_back(first.index());  // 1: the timer, the read still waits
    // The read's limit counts from the peer's last frame, its handshake here:
    // time it from before the connection, not from the read's start.
    const auto start = std::chrono::steady_clock::now();
    auto b = co_await WsConnection::connect(silent.ws_base_url() + "/s", o);
    // The silent peer never answers the heartbeat, so this read ends with TimedOut about 300 ms
    // after the handshake.
    auto m = co_await b.connection->read(300ms);
    out.push_back(m.kind == Kind::TimedOut ? 1 : 0);
    out.push_back(std::chrono::steady_clock::now() - start >= 300ms ? 1 : 0);
    auto text_heartbeat = o;
    // With heartbeat_text set, the heartbeat goes out as this text frame. The raw peer's text
    // reply is then the first message the read returns.
    text_heartbeat.heartbeat_text = R"({"op":"ping"})";
    auto c = co_await WsConnection::connect(bybit_like.ws_base_url() + "/s", text_heartbeat);
    m = co_await c.connection->read(300ms);
    out.push_back(m.kind == Kind::Text && m.data == R"({"op":"pong"})" ? 1 : 0);
    co_return out;
  });
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 1, 1, 1}));
  // texts is non-empty when the raw peer received at least one text heartbeat.
  EXPECT_FALSE(texts.empty());
}

TEST_F(WsClientTest, ARefusedUpgradeSaysItsStatus) {
  // The peer answers the upgrade with 403 and never reaches the frame stage. The 500-character
  // query checks that even a long URL stays whole in the error.
  test::RawWsPeer refusing([](test::RawWsSocket&) {}, "HTTP/1.1 403 Forbidden");
  const std::string url = refusing.ws_base_url() + "/stream?streams=" + std::string(500, 'a');
  auto result = test::run_async([&]() { return WsConnection::connect(url, options()); });
  EXPECT_FALSE(result.connection);
  // Besides the full error text, the result carries http_status and a short reason, so a caller
  // can act on the status alone.
  EXPECT_EQ(result.http_status, 403);
  EXPECT_EQ(result.reason, "the server declined the upgrade (HTTP 403)");
  EXPECT_NE(result.error.find(url), std::string::npos) << "the log keeps the address";
}

}  // namespace
}  // namespace pellomar::net
