// Signing cost and the cost of one signed request through the shared HTTP
// client against the loopback fake (plain and TLS; kept connection or new).
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/test_cert.hpp"
#include "net/json_reply.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/password.hpp"
#include "sync/signing.hpp"

namespace {
using namespace pellomar;

// The same key pair signs in the two signing benchmarks and is registered as the fake's account in
// BM_SignedGet; the third field is left empty.
const sync::ExchangeKeys kKeys{"bench-key", "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                               std::nullopt};

void BM_SignBinance(benchmark::State& state) {
  // The parameters are built outside the loop, so only sign_binance over the URL, these four pairs
  // and the last argument 1 is timed.
  const sync::QueryParams params = {{"symbol", "BTCUSDT"}, {"startTime", "1700000000000"},
                                    {"endTime", "1700604800000"}, {"limit", "1000"}};
  for (auto _ : state) benchmark::DoNotOptimize(sync::sign_binance("https://h/fapi/v1/userTrades", params, kKeys, 1));
}
BENCHMARK(BM_SignBinance);

void BM_SignBybit(benchmark::State& state) {
  // The cursor value is passed already percent-encoded, so signing runs over the escaped text as
  // it stands.
  const sync::QueryParams params = {{"category", "linear"}, {"limit", "100"}, {"cursor", "12345%3A0%2C12345%3A0"}};
  for (auto _ : state) benchmark::DoNotOptimize(sync::sign_bybit("https://h/v5/execution/list", params, kKeys, 1));
}
BENCHMARK(BM_SignBybit);

// Four runs from ArgsProduct: tls 0/1 × fresh 0/1. Each iteration spawns binance_get for the
// account URL on a local io_context and runs it to completion.
void BM_SignedGet(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  test::TempDir dir;
  test::FakeExchange fake(tls ? test::FakeExchange::Tls::Trusted : test::FakeExchange::Tls::None);
  fake.add_account(kKeys.api_key, std::string(kKeys.api_secret.view()));
  net::HttpClientOptions options;
  // The test CA file is written in both modes, so the plain and TLS runs share the same client
  // options.
  options.extra_ca_file = test::write_test_ca(dir.path()).string();
  std::string error;
  const bool fresh = state.range(1) != 0;  // a new client (so a new connection) per request
  // With fresh 0 this one client serves every iteration; with fresh 1 each iteration creates its
  // own.
  auto kept = *net::HttpClient::create(options, error);
  boost::asio::io_context io;
  const std::string url = fake.base_url() + "/fapi/v2/account";
  for (auto _ : state) {
    auto client = fresh ? *net::HttpClient::create(options, error) : kept;
    auto f = boost::asio::co_spawn(io, sync::binance_get(client, url, {}, kKeys), boost::asio::use_future);
    // run() leaves the io_context stopped once its work runs out, so without restart() every later
    // run() would return at once and f.get() would wait on a coroutine that never ran.
    io.restart();
    io.run();
    // f.get() rethrows anything the coroutine threw; a reply with no value marks the run as
    // failed.
    if (!f.get().value) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_SignedGet)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"tls", "fresh"})->Unit(benchmark::kMicrosecond);

void BM_PasswordVerify(benchmark::State& state) {
  test::TempDir dir;
  sync::PasswordStore store(dir / "password.hash");
  // If the hash file cannot be created, the benchmark throws rather than timing verify against no
  // stored hash.
  if (auto made = store.create("пароль-для-замера"); !made) throw std::runtime_error(made.error());
  for (auto _ : state) benchmark::DoNotOptimize(store.verify("пароль-для-замера"));
}
// Only five iterations, as each verify is measured in milliseconds.
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// A refused reply of N MiB ({"code":-1,"msg":"…"} with a Cyrillic message,
// no "msg" key, so the whole reply is quoted), read and written into the
// error text: whole (as before) or by its head with its size.
const std::string& big_refusal(int mib) {
  // Bodies are cached per size. ArgsProduct runs each size twice (whole 1 and 0), and both runs
  // read the one body built for that size.
  static std::map<int, std::string> made;
  auto& body = made[mib];
  // A new map entry starts as an empty string, so an empty body means that size has not been built
  // yet.
  if (body.empty()) {
    // Each append adds four bytes: "ж" (two bytes in UTF-8), a backslash and 'n'. For 1 MiB the
    // 19-byte head grows by 262,140 appends to 1,048,579 bytes, and the closing quote and brace
    // make it 1,048,581.
    body = R"({"code":-1,"text":")";
    while (body.size() < std::size_t(mib) << 20) body += "ж\\n";
    body += R"("})";
  }
  return body;
}

void BM_RefusalText(benchmark::State& state) {
  // A reference into a std::map stays valid when later sizes are inserted.
  const std::string& body = big_refusal(static_cast<int>(state.range(0)));
  const bool whole = state.range(1) == 1;
  std::size_t length = 0;
  for (auto _ : state) {
    auto read = pellomar::net::read_json(body);
    if (!read.value) throw std::runtime_error("the refusal is no JSON");
    const std::string text = whole ? pellomar::sync::diagnostic_form(*read.value)
                                   : pellomar::sync::quoted_reply(*read.value, body.size());
    // The length from the last iteration feeds the text_bytes counter, so the two forms' output
    // sizes can be compared.
    length = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(length);
}
// Six runs: sizes 1, 4 and 10 MiB, each with whole set to 1 and then 0.
BENCHMARK(BM_RefusalText)->ArgsProduct({{1, 4, 10}, {1, 0}})->ArgNames({"MiB", "whole"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
