/*
 * Exercises the bridge to a local terminal program against a fake HTTP server on loopback.
 * open_in_tarvel checks the exchange and then the type, and posts to an /api/open/... path built
 * from them and the symbol. terminal_request sends a GET or POST to a base and path supplied by
 * the page, and the base must name the configured terminal. Each request runs as a coroutine
 * through run_task with half-second limits so stalls end quickly, and the fake records everything
 * that reached it. The tests pin the exact Russian refusal and log texts, how long page arguments
 * are shortened when quoted, how the symbol becomes one path segment, and how cut-off answers or
 * answers in other charsets are read.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "config/settings.hpp"
#include "cpp/integrations/integration_fixture.hpp"
#include "fakes/fake_exchange.hpp"
#include "integrations/terminal_bridge.hpp"

namespace pellomar::test {
namespace {
using namespace std::chrono_literals;
using integrations::TerminalOptions;

// A loopback port where nothing listens any more.
std::uint16_t closed_port() {
  // The fake is destroyed on return, closing its listener, so only the port number outlives it.
  FakeExchange gone(FakeExchange::Tls::None);
  return gone.port();
}

class TerminalBridge : public testing::Test {
 protected:
  // Targets the fake terminal; half-second limits keep stall cases under a second, where the
  // defaults are 300 s and 25 s.
  TerminalOptions options() const {
    TerminalOptions o;
    o.port = terminal.port();
    o.open_timeout = 500ms;
    o.request_timeout = 500ms;
    return o;
  }
  // open_in_tarvel yields a coroutine, and run_task drives it to its CommandResult.
  CommandResult open(const std::string& exchange, const std::string& type, const std::string& symbol,
                     TerminalOptions o) {
    return run_task(integrations::open_in_tarvel(o, exchange, type, symbol));
  }
  CommandResult open(const std::string& exchange, const std::string& type, const std::string& symbol) {
    return open(exchange, type, symbol, options());
  }
  // A GET with an empty body; the token defaults to none.
  CommandResult get(const std::string& base, const std::string& path, std::optional<std::string> token = {}) {
    return run_task(integrations::terminal_request(options(), "GET", base, path, std::move(token), {}));
  }
  FakeExchange terminal{FakeExchange::Tls::None};
};

TEST_F(TerminalBridge, OpenSendsTheRequestTheTerminalExpects) {
  // Only this route answers; its path shows "Binance" lowercased and "f" uppercased.
  terminal.route("/api/open/Pellomar/binance/F/BTCUSDT", [](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  // Stdout is captured to compare the [TARVEL] log lines.
  testing::internal::CaptureStdout();
  auto r = open("Binance", "f", "BTCUSDT");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok) << r.error;
  // A success from open is carried as pre-encoded JSON text in `encoded`.
  ASSERT_TRUE(r.encoded);
  EXPECT_EQ(*r.encoded, R"({"status":"ok","message":"Tarvel.Terminal успешно запущен."})");
  auto reqs = terminal.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The body "{}" is 2 bytes long.
  EXPECT_EQ(reqs[0].header("Content-Length"), "2");
  // Fixed Origin and User-Agent headers go with the request.
  EXPECT_EQ(reqs[0].header("Origin"), "http://127.0.0.1:1420");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  const std::string url = "http://127.0.0.1:" + std::to_string(terminal.port()) + "/api/open/Pellomar/binance/F/BTCUSDT";
  // Three lines in order: the call as received, the full URL, and the status with its reason
  // phrase.
  EXPECT_EQ(out, "[TARVEL] Получен вызов: exchange=Binance, type=f, symbol=BTCUSDT\n"
                 "[TARVEL] Отправляем запрос по URL: " + url + "\n"
                 "[TARVEL] Получен ответ от сервера: 200 OK\n");
}

// The page's text is quoted by its first 64 characters and "…", in the
// refusal and in the log alike: a 1 MB argument is never echoed whole.
TEST_F(TerminalBridge, LargeArgumentsAreQuotedShort) {
  const std::string big(1'000'000, 'x');
  // 64 characters and then the ellipsis, which is 3 bytes in UTF-8.
  const std::string quoted = std::string(64, 'x') + "…";
  testing::internal::CaptureStdout();
  // The exchange is checked before the type, so the refusal quotes the exchange.
  auto refused = open(big, "F", "BTCUSDT");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.error, "Биржа " + quoted + " не поддерживается");
  // A refused call logs only the line for the call it received; no URL is built.
  EXPECT_EQ(out, "[TARVEL] Получен вызов: exchange=" + quoted + ", type=F, symbol=BTCUSDT\n");

  testing::internal::CaptureStdout();
  // "bybit" passes, so the type is what gets refused; the symbol is still quoted short in the log.
  auto wrong_type = open("bybit", big, big);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(wrong_type.error, "Тип должен быть S или F");
  EXPECT_EQ(out, "[TARVEL] Получен вызов: exchange=bybit, type=" + quoted + ", symbol=" + quoted + "\n");

  // The address's log line quotes the symbol's segment short; the terminal
  // still gets the whole symbol.
  const std::string long_symbol(2000, 'y');
  // The route must be the full path, since the request carries the whole symbol.
  terminal.route("/api/open/Pellomar/bybit/S/" + long_symbol, [](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  testing::internal::CaptureStdout();
  auto sent = open("bybit", "s", long_symbol);
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sent.ok) << sent.error;
  const std::string base = "http://127.0.0.1:" + std::to_string(terminal.port()) + "/api/open/Pellomar/bybit/S/";
  EXPECT_NE(out.find("[TARVEL] Отправляем запрос по URL: " + base + std::string(64, 'y') + "…\n"), std::string::npos)
      << out.substr(0, 600);
  ASSERT_EQ(terminal.requests().size(), 1u);
  EXPECT_EQ(terminal.requests()[0].path, "/api/open/Pellomar/bybit/S/" + long_symbol);

  // The client's failure quotes the address it was given: short as well.
  TerminalOptions away = options();
  // Nothing listens on this port, so the connection is refused.
  away.port = closed_port();
  // The refusal comes at once; a limit far beyond it keeps a busy machine's
  // slow loopback from answering "timed out" first.
  away.open_timeout = away.request_timeout = 60s;
  // The terminal's own address is never shortened, only the page's text after it.
  const std::string closed = "http://127.0.0.1:" + std::to_string(away.port);
  testing::internal::CaptureStdout();
  open("binance", "F", big, away);
  out = testing::internal::GetCapturedStdout();
  // The whole output stays under 1000 bytes, although the symbol is a megabyte.
  EXPECT_LT(out.size(), 1000u) << out.substr(0, 1000);
  EXPECT_NE(out.find("[TARVEL] Ошибка сети: error sending request for url (" + closed + "/api/open/Pellomar/binance/F/" +
                     quoted + ")\n"),
            std::string::npos)
      << out.substr(0, 1000);
  // The 64-character limit counts the leading slash, so "/" and 63 x are kept before the ellipsis.
  auto unanswered = run_task(integrations::terminal_request(away, "GET", closed, "/" + big, {}, {}));
  EXPECT_EQ(unanswered.error,
            "терминал не ответил: error sending request for url (" + closed + "/" + std::string(63, 'x') + "…)");
  // A long base of the page's is the page's text too: quoted past the terminal's own address.
  auto long_base = run_task(integrations::terminal_request(away, "GET", closed + "/" + std::string(500'000, 'b'), "/x", {}, {}));
  EXPECT_EQ(long_base.error,
            "терминал не ответил: error sending request for url (" + closed + "/" + std::string(63, 'b') + "…)");
}

TEST_F(TerminalBridge, OpenChecksExchangeThenType) {
  struct Case {
    std::string exchange, type, error;
  } cases[] = {
      {" binance", "F", "Биржа  binance не поддерживается"},
      {"okx", "F", "Биржа okx не поддерживается"},
      {"okx", "X", "Биржа okx не поддерживается"},
      {"bybit", "FF", "Тип должен быть S или F"},
      {"bybit", "", "Тип должен быть S или F"},
      {"bitget", "x", "Тип должен быть S или F"},
  };
  for (const auto& c : cases) {
    auto r = open(c.exchange, c.type, "BTCUSDT");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.exchange << "/" << c.type;
  }
  // No refused call reaches the terminal.
  EXPECT_TRUE(terminal.requests().empty());
}

TEST_F(TerminalBridge, OpenAnswers) {
  // A 204 with an empty body counts as success.
  terminal.route("/api/open/Pellomar/bybit/S/ETHUSDT", [](const FakeRequest&) { return FakeResponse{204, ""}; });
  auto ok = open("BYBIT", "s", "ETHUSDT");
  ASSERT_TRUE(ok.ok) << ok.error;
  // value_or("{}") keeps parse from throwing when nothing is encoded; the status check then fails.
  EXPECT_EQ(nlohmann::json::parse(ok.encoded.value_or("{}"))["status"], "ok");

  terminal.route("/api/open/Pellomar/bitget/F/XUSDT",
                 [](const FakeRequest&) { return FakeResponse{404, "symbol not listed", "text/plain"}; });
  auto refused = open("bitget", "F", "XUSDT");
  // A non-2xx answer gives the status, its reason phrase and the body text.
  EXPECT_EQ(refused.error, "Tarvel вернул ошибку: HTTP 404 Not Found. Текст: symbol not listed");

  terminal.route("/api/open/Pellomar/bitget/F/YUSDT",
                 [](const FakeRequest&) { return FakeResponse{599, "odd", "text/plain"}; });
  // A status with no known phrase gets the placeholder reason.
  EXPECT_EQ(open("bitget", "F", "YUSDT").error, "Tarvel вернул ошибку: HTTP 599 <unknown status code>. Текст: odd");
}

TEST_F(TerminalBridge, SymbolIsOnePathSegment) {
  // No route exists for this path, but the fake still records the request, which is all this test
  // reads.
  open("binance", "F", "../../admin?x=1#");
  auto reqs = terminal.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Each /, ?, = and # is percent-encoded, so the symbol can neither add path segments nor start a
  // query or a fragment.
  EXPECT_EQ(reqs[0].target, "/api/open/Pellomar/binance/F/..%2F..%2Fadmin%3Fx%3D1%23");
  // Alone, "." and ".." would name the path's own folder or its parent.
  open("binance", "F", ".");
  open("binance", "F", "..");
  open("binance", "F", "...");
  reqs = terminal.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // A lone "." or ".." is written as %2E or %2E%2E, while "..." names no folder and is left as it
  // is.
  EXPECT_EQ(reqs[1].target, "/api/open/Pellomar/binance/F/%2E");
  EXPECT_EQ(reqs[2].target, "/api/open/Pellomar/binance/F/%2E%2E");
  EXPECT_EQ(reqs[3].target, "/api/open/Pellomar/binance/F/...");
}

TEST_F(TerminalBridge, OpenGoesByTheStatusWhenTheBodyBreaksOff) {
  // The terminal answered: a success does not depend on its body arriving.
  terminal.script("/api/open/Pellomar/binance/F/BTCUSDT", {Fault::TruncatedBody, {200, std::string(1000, 'x')}});
  auto ok = open("binance", "F", "BTCUSDT");
  EXPECT_TRUE(ok.ok) << ok.error;
  // A refusal carries what arrived of its text.
  terminal.script("/api/open/Pellomar/binance/F/ETHUSDT",
                  {Fault::TruncatedBody, {503, "busy " + std::string(95, 'y'), "text/plain"}});
  auto refused = open("binance", "F", "ETHUSDT");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Tarvel вернул ошибку: HTTP 503 Service Unavailable. Текст: busy " + std::string(45, 'y'));
}

TEST_F(TerminalBridge, OpenWhenTheTerminalIsAwayOrSilent) {
  // For open, a refused connection and a silent terminal both give this one text.
  const std::string cannot = "Не удалось подключиться к Tarvel.Terminal. Убедитесь, что приложение запущено.";
  TerminalOptions closed = options();
  closed.port = closed_port();
  testing::internal::CaptureStdout();
  EXPECT_EQ(open("binance", "F", "BTCUSDT", closed).error, cannot);
  // The log still names the underlying network error.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[TARVEL] Ошибка сети: "), std::string::npos);

  // The fake accepts the request and never answers.
  terminal.script("/api/open/Pellomar/binance/F/BTCUSDT", {Fault::Stall, {}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open("binance", "F", "BTCUSDT").error, cannot);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the injected limit, not 300 s
}

TEST_F(TerminalBridge, GenericRequests) {
  // The route echoes the token header and the body, so the reply shows what was sent.
  terminal.route("/api/v1/state", [](const FakeRequest& r) {
    return FakeResponse{200, "state:" + r.header("X-Terminal-Token") + ":" + r.body, "text/plain"};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(terminal.port());

  // Blanks and trailing slashes around the base are dropped and the token is trimmed: "  secret  "
  // arrives as "secret" and the target is plain /api/v1/state.
  auto r = get("  " + base + "///  ", "/api/v1/state", std::string("  secret  "));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "state:secret:");
  EXPECT_EQ(terminal.requests().back().target, "/api/v1/state");

  // A token of blanks sends no header at all.
  get(base, "/api/v1/state", std::string("   "));
  EXPECT_FALSE(terminal.requests().back().has_header("X-Terminal-Token"));
  get(base, "/api/v1/state", std::nullopt);
  // No token at all sends no header either.
  EXPECT_FALSE(terminal.requests().back().has_header("X-Terminal-Token"));

  // A POST with a JSON body gets Content-Type application/json, and the body arrives unchanged.
  auto post = run_task(integrations::terminal_request(options(), "POST", base, "/api/v1/state", std::nullopt,
                                                      R"({"a":1})"));
  ASSERT_TRUE(post.ok) << post.error;
  EXPECT_EQ(post.value, R"(state::{"a":1})");
  EXPECT_EQ(terminal.requests().back().header("Content-Type"), "application/json");
  EXPECT_EQ(terminal.requests().back().method, "POST");
}

TEST_F(TerminalBridge, GenericRefusals) {
  const std::string base = "http://127.0.0.1:" + std::to_string(terminal.port());
  const std::string bad_base = "адрес терминала должен начинаться с http:// или https://";
  const std::string bad_path = "путь должен начинаться с /";
  // Each case is refused before anything reaches the fake. The scheme check is case-sensitive and
  // needs a host, and the base is checked before the path. A path needs "/" as its very first
  // character. Control characters in the path or token are refused by the client, whose text
  // follows the "did not answer" prefix.
  struct Case {
    std::string base, path;
    std::optional<std::string> token;
    std::string error_prefix;
  } cases[] = {
      {"http://", "/x", {}, bad_base},
      {"HTTP://127.0.0.1", "/x", {}, bad_base},
      {"", "", {}, bad_base},  // the base is checked first
      {base, "", {}, bad_path},
      {base, " /x", {}, bad_path},
      {base, "x", {}, bad_path},
      {base, "/x\r\nX-Evil: 1", {}, "терминал не ответил: "},
      {base, "/x", std::string("to\nken"), "терминал не ответил: "},
  };
  for (const auto& c : cases) {
    auto r = get(c.base, c.path, c.token);
    EXPECT_FALSE(r.ok);
    // rfind(prefix, 0) is 0 only when the error starts with the prefix.
    EXPECT_EQ(r.error.rfind(c.error_prefix, 0), 0u) << c.base << " " << c.path << ": " << r.error;
  }
  // None of the cases reached the terminal.
  EXPECT_TRUE(terminal.requests().empty());
}

TEST_F(TerminalBridge, GenericAnswerFailures) {
  const std::string base = "http://127.0.0.1:" + std::to_string(terminal.port());
  // 300 two-byte letters, 600 bytes in UTF-8.
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "Ж";
  terminal.route("/long", [&](const FakeRequest&) { return FakeResponse{500, cyrillic, "text/plain; charset=utf-8"}; });
  auto r = get(base, "/long");
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "Ж";
  // The error keeps 200 characters, not 200 bytes: 400 bytes of Ж, no letter split.
  EXPECT_EQ(r.error, "терминал ответил 500: " + first200);

  terminal.route("/short", [](const FakeRequest&) { return FakeResponse{404, "нет", "text/plain"}; });
  EXPECT_EQ(get(base, "/short").error, "терминал ответил 404: нет");

  // A body in another declared charset arrives as text; bad bytes are replaced.
  terminal.route("/latin", [](const FakeRequest&) { return FakeResponse{200, "caf\xe9", "text/plain; charset=ISO-8859-1"}; });
  EXPECT_EQ(get(base, "/latin").value, "café");
  // FF is not valid UTF-8 and becomes U+FFFD, bytes EF BF BD; the literal is split so the hex
  // escape does not swallow the "b".
  terminal.route("/broken", [](const FakeRequest&) { return FakeResponse{200, "a\xff" "b", "text/plain"}; });
  EXPECT_EQ(get(base, "/broken").value, "a\xEF\xBF\xBD" "b");

  // A body cut short gives the reading-failure prefix, not the one for no answer.
  terminal.script("/cut", {Fault::TruncatedBody, {200, std::string(1000, 'x')}});
  EXPECT_EQ(get(base, "/cut").error.rfind("не удалось прочитать ответ: ", 0), 0u);

  // The stall ends at the 500 ms request limit.
  terminal.script("/stall", {Fault::Stall, {}});
  EXPECT_EQ(get(base, "/stall").error.rfind("терминал не ответил: ", 0), 0u);

  TerminalOptions away = options();
  away.port = closed_port();
  const std::string closed = "http://127.0.0.1:" + std::to_string(away.port);
  EXPECT_EQ(run_task(integrations::terminal_request(away, "GET", closed, "/x", {}, {})).error.rfind("терминал не ответил: ", 0), 0u);
}

// The generic requests reach the configured terminal and nothing else: a
// script in the page must not read other addresses through them.
TEST_F(TerminalBridge, GenericRequestsReachOnlyTheConfiguredTerminal) {
  // A second fake on another port; nothing may reach it.
  FakeExchange other(FakeExchange::Tls::None);
  other.route("/x", [](const FakeRequest&) { return FakeResponse{200, "other"}; });
  terminal.route("/x", [](const FakeRequest&) { return FakeResponse{200, "terminal"}; });
  terminal.route("/api/x", [](const FakeRequest&) { return FakeResponse{200, "prefixed"}; });
  const std::string port = std::to_string(terminal.port());
  // The refusal names the single address that is allowed.
  const std::string refused = "адрес терминала должен быть http://127.0.0.1:" + port;
  struct Case {
    std::string base, path, outcome;  // the reply, or the refusal
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:" + port, "/x", "terminal", true},
      {"http://127.0.0.1:" + port + "/api", "/x", "prefixed", true},
      {"http://127.0.0.1:" + std::to_string(other.port()), "/x", refused, false},
      {"http://localhost:" + port, "/x", refused, false},
      {"https://127.0.0.1:" + port, "/x", refused, false},
      {"http://127.0.0.1", "/x", refused, false},
      {"http://example.invalid", "/x", refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Both methods are tried, each with the body "{}".
    for (const char* method : {"GET", "POST"}) {
      auto r = run_task(integrations::terminal_request(options(), method, c.base, c.path, std::nullopt, "{}"));
      EXPECT_EQ(r.ok, c.ok) << r.error;
      // A successful request's value is the body text.
      EXPECT_EQ(c.ok ? r.value.get<std::string>() : r.error, c.outcome);
    }
  }
  EXPECT_TRUE(other.requests().empty());
  // 2 allowed cases × 2 methods = 4 requests.
  EXPECT_EQ(terminal.requests().size(), 4u);
}

TEST(TerminalOptions, ComeFromTheSettings) {
  config::Settings s;
  // Host and port are taken from terminal_base.
  s.terminal_base = "http://localhost:6006";
  auto o = integrations::terminal_options(s);
  EXPECT_EQ(o.host, "localhost");
  EXPECT_EQ(o.port, 6006);
  auto d = integrations::terminal_options(config::Settings{});
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 5005);
  EXPECT_EQ(d.open_timeout, std::chrono::seconds(300));
  EXPECT_EQ(d.request_timeout, std::chrono::seconds(25));
}

}  // namespace
}  // namespace pellomar::test
