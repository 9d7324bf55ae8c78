// Cost of one synchronous command through the dispatcher: parse and decode the
// arguments, run the body, encode the reply as the shell sends it.
#include <benchmark/benchmark.h>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"
#include "host/dispatcher.hpp"

namespace {
using namespace pellomar;

class EncodingReply final : public Reply {
 public:
  void resolve(const nlohmann::json& value) override { text = value.dump(); }
  void reject(const std::string& error) override { text = error; }
  // The shell splices encoded replies into its frame as they are.
  void resolve_encoded(const std::string& json_text) override { text = json_text; }
  std::string text;
};

void run_dispatch(benchmark::State& bench, const CommandTable& table, const char* name, const char* args) {
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  auto reply = std::make_shared<EncodingReply>();
  for (auto _ : bench) {
    dispatch(table, app, name, args, reply);
    benchmark::DoNotOptimize(reply->text);
  }
}

void BM_GetAppVersion(benchmark::State& bench) { run_dispatch(bench, command_table(), "get_app_version", "{}"); }
BENCHMARK(BM_GetAppVersion);

void BM_FiveArguments(benchmark::State& bench) {
  static CommandTable table = [] {
    CommandTable t = make_unbound_command_table();
    t.bind_sync("update_screener_params", [](const CommandContext&, const Args& a) {
      return CommandResult::success(a.f64(0) + a.f64(1) + a.f64(2) + a.f64(3) + static_cast<double>(a.i64(4)));
    });
    return t;
  }();
  run_dispatch(bench, table, "update_screener_params",
               R"({"volume":20000000,"rangeMinPct":0.8,"accelPct":0.3,"deltaPct":0.3,"accelLookback":5})");
}
BENCHMARK(BM_FiveArguments);

void BM_UnknownCommand(benchmark::State& bench) { run_dispatch(bench, command_table(), "save_screenshot_x", "{}"); }
BENCHMARK(BM_UnknownCommand);

}  // namespace

BENCHMARK_MAIN();
