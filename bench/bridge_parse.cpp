// The bridge's reading of one call from the page: a small command, a large
// save of drawings (1 MiB of drawing text in its arguments), and a refused
// frame nested far past the limit.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/bridge_protocol.hpp"

namespace {

void run(benchmark::State& state, const std::string& text) {
  std::string error;
  for (auto _ : state) {
    auto call = pellomar::shell::parse_call(text, true, error);
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SmallCall(benchmark::State& state) {
  run(state, R"({"id":12,"cmd":"set_window_active","args":{"active":true},"token":"0123456789abcdef0123456789abcdef"})");
}
BENCHMARK(BM_SmallCall);

void BM_LargeDrawingsSave(benchmark::State& state) {
  std::string drawings = "[";
  while (drawings.size() < (1u << 20)) {
    if (drawings.size() > 1) drawings += ',';
    drawings += R"({\"tool\":\"level\",\"start\":{\"time\":1700000000,\"price\":43125.5},\"end\":null,\"color\":\"#f97316\",\"width\":1,\"style\":\"dashed\",\"notify\":true})";
  }
  drawings += "]";
  run(state, R"({"id":13,"cmd":"save_symbol_drawings","args":{"symbol":"BTCUSDT","drawingsJson":")" + drawings + R"("}})");
}
BENCHMARK(BM_LargeDrawingsSave);

void BM_RefusedDeepFrame(benchmark::State& state) {
  run(state, R"({"id":14,"cmd":"x","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}");
}
BENCHMARK(BM_RefusedDeepFrame);

}  // namespace

BENCHMARK_MAIN();
