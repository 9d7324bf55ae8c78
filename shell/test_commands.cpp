/*
 * Serves two test-only bridge commands: one reports resident memory read from /proc/self/status,
 * the other emits a series of events. handle_test_command checks the JSON arguments; on bad input
 * it rejects with a message but still returns true, so the call counts as handled. It then posts a
 * loop to the runtime that emits each event through the AppHandle and finally resolves the reply
 * with the count. With replyFirst, the caller is answered at once and the reply is swapped for one
 * that drops the later result.
 */
#include "shell/test_commands.hpp"

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/runtime.hpp"

namespace pellomar::shell {

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // Lines look like "VmRSS:    1234 kB"; stol skips the blanks and stops at " kB". A missing file
  // or missing line gives 0.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

namespace {
// Takes the loop's final resolve after replyFirst has already answered the caller.
class IgnoredReply final : public Reply {
 public:
  void resolve(const nlohmann::json&) override {}
  void reject(const std::string&) override {}
};
}  // namespace

bool handle_test_command(AppHandle& app, const BridgeCall& call, std::shared_ptr<Reply> reply) {
  if (call.cmd == "test:rss") {
    reply->resolve(resident_kib());
    return true;
  }
  if (call.cmd != "test:emit") return false;
  auto args = nlohmann::json::parse(call.args, nullptr, false);
  if (!args.is_object() || !args.value("event", nlohmann::json()).is_string()) {
    reply->reject("test:emit needs an `event` text");
    return true;
  }
  std::string event = args["event"];
  // `payloads`: a list taken in turn, so a feed can vary (symbols, prices).
  nlohmann::json payloads = args.value("payloads", nlohmann::json());
  // Without `payloads`, the single `payload` (null when absent) becomes a one-item list, so the
  // loop treats both forms alike.
  if (payloads.is_null()) {
    payloads = nlohmann::json::array({args.value("payload", nlohmann::json())});
  } else if (!payloads.is_array() || payloads.empty()) {
    reply->reject("test:emit `payloads` must be a list of one payload or more");
    return true;
  }
  auto count_arg = args.value("count", nlohmann::json(1));
  auto rate_arg = args.value("perSecond", nlohmann::json(0));
  // Also rejects unsigned values above LONG_MAX, so the get<long> below cannot overflow.
  if (!count_arg.is_number_integer() || count_arg.get<long long>() < 0 ||
      (count_arg.is_number_unsigned() && count_arg.get<unsigned long long>() > LONG_MAX)) {
    reply->reject("test:emit `count` must be a whole number from 0 up");
    return true;
  }
  // The negated >= also rejects NaN.
  if (!rate_arg.is_number() || !(rate_arg.get<double>() >= 0)) {
    reply->reject("test:emit `perSecond` must be a number from 0 up");
    return true;
  }
  long count = count_arg.get<long>();
  double per_second = rate_arg.get<double>();
  // `replyFirst`: answered before the first event, so the answer waits for none of them.
  if (args.value("replyFirst", false) == true) {
    reply->resolve(count);
    reply = std::make_shared<IgnoredReply>();
  }
  app.runtime().post_blocking([&app, event, payloads, count, per_second, reply] {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (long i = 0; i < count; ++i) {
      // Each wait runs to slot i measured from start, not from the last emit, so delays do not add
      // up: at 4 per second, event 6 leaves 1.5 s after start.
      if (per_second > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(i / per_second));
      // The list is cycled: with 3 payloads, event 4 takes payloads[1].
      nlohmann::json p = payloads[static_cast<std::size_t>(i) % payloads.size()];
      if (p.is_object()) p["seq"] = i;
      app.emit(event, p);
    }
    reply->resolve(count);
  });
  return true;
}

}  // namespace pellomar::shell
