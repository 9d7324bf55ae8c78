// Fuzzing of the page's calls: random and mutated frames against the message
// parser and the router behind it. Whatever arrives, the parser answers
// without throwing, agrees with a reference reading of the same text, and the
// id it reports is the one the frame carries. Runs a few seconds in CI; set
// PELLOMAR_FUZZ_SECONDS and PELLOMAR_FUZZ_SEED to run longer or replay a seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpp/support/fake_app.hpp"
#include "app/command_table.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"

namespace pellomar::shell {
namespace {

using json = nlohmann::json;

const std::vector<std::string> kSeeds = {
    R"({"id":1,"cmd":"get_app_version","args":{}})",
    R"({"id":2,"cmd":"set_window_active","args":{"active":true},"token":"abc"})",
    R"({"id":3,"cmd":"plugin:event|listen","args":{"event":"bot_kline_update"}})",
    R"({"id":4,"cmd":"plugin:shell|open","args":{"path":"https://t.me/x"}})",
    R"({"id":5,"cmd":"save_symbol_drawings","args":{"symbol":"BTCUSDT","drawingsJson":"[{\"tool\":\"level\"}]"}})",
    R"({"token":"t","cmd":"set_window_active","args":{"active":false}})",
    R"({"id":6,"cmd":"plugin:bridge|ready","args":null})",
    R"({"id":7,"cmd":"x","args":{"a":[1,2,{"b":"\u0442\u0435\u043a\u0441\u0442"}],"a":2.5e3}})",
    R"({"id":9,"cmd":"save_exchange_keys","args":{"exchange":"binance","apiKey":"k\ud83d","apiSecret":"\ude00s"}})",
    "{\"id\":8,\"cmd\":\"\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB4\xD0\xB0\"}",
};

const std::vector<std::string> kPieces = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\"id\":", "\"cmd\":", "\"args\":", "\"token\":", "\"id\":9,",
    "null", "true", "1e400", "-0", "18446744073709551616", "\xEF\xBB\xBF", "\xFF", "\xC0\xAF", "\xED\xA0\x80",
    "\\ud800", "\\u0000", " ", "\n", "{}", "[]", "\"\"", "\"cmd\":\"a\",\"cmd\":\"b\"", "\"id\":1,\"id\":2,",
    // Lone and paired surrogate escapes, and an escaped backslash before "u".
    "\\udc00", "\\uDBFF", "\\ud83d\\ude00", "\\\\ud800", "\"\\ud83d\"",
};

// The reference: the library's tree parser with a callback that sees every
// key and every opening, so depth and repeated top-level keys are known.
struct Reference {
  bool json_ok = false;
  bool object = false;
  bool repeated_top_key = false;
  std::size_t depth = 0;
  json doc;
};

// The bridge reads a lone UTF-16 surrogate escape as U+FFFD; the library's
// reader refuses it. Said here as a pattern: an escaped backslash, a whole
// pair, or a lone half, whichever starts first.
std::string lone_surrogates_replaced(const std::string& text) {
  static const std::regex escape(
      R"(\\\\|\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2}|\\u[dD][89a-fA-F][0-9a-fA-F]{2})");
  std::string out;
  std::size_t copied = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), escape); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m.length() != 6) continue;  // a backslash or a pair: kept
    out += text.substr(copied, m.position() - copied) + "\\ufffd";
    copied = m.position() + 6;
  }
  return out + text.substr(copied);
}

Reference reference(std::string text) {
  Reference r;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return r;  // one mark at most
  text = lone_surrogates_replaced(text);
  std::set<std::string> top_keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
      r.depth = std::max<std::size_t>(r.depth, static_cast<std::size_t>(depth) + 1);
    if (event == json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
      r.repeated_top_key = true;
    return true;
  };
  // A frame deeper than the reference cares to build is judged by depth alone.
  std::size_t nesting = 0, deepest = 0;
  for (char c : text) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++nesting);
    if ((c == ']' || c == '}') && nesting) --nesting;
  }
  if (deepest > 4 * kMaxBridgeDepth) {
    r.depth = deepest;
    return r;
  }
  r.doc = json::parse(text, cb, false);
  r.json_ok = !r.doc.is_discarded();
  r.object = r.json_ok && r.doc.is_object();
  return r;
}

class Fuzzer {
 public:
  explicit Fuzzer(unsigned seed) : rng_(seed) {}

  std::string frame() {
    switch (pick(6)) {
      case 0: return random_bytes();
      case 1: return pieces();
      case 2: return nested();
      default: return mutate(kSeeds[pick(kSeeds.size())]);
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string random_bytes() {
    std::string s(pick(64), '\0');
    for (auto& c : s) c = static_cast<char>(pick(256));
    return s;
  }
  std::string pieces() {
    std::string s;
    for (std::size_t i = pick(20); i > 0; --i) s += kPieces[pick(kPieces.size())];
    return s;
  }
  // A valid call whose arguments nest around the limit.
  std::string nested() {
    std::size_t depth = kMaxBridgeDepth - 3 + pick(8);
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      bool array = pick(2);
      open += array ? "[" : "{\"k\":";
      close.insert(0, array ? "]" : "}");
    }
    return R"({"id":77,"cmd":"test:emit","args":{"event":"e","payload":)" + open + "1" + close + "}}";
  }
  std::string mutate(std::string s) {
    for (std::size_t n = 1 + pick(4); n > 0; --n) {
      if (s.empty()) s = "{";
      std::size_t at = pick(s.size() + 1);
      switch (pick(6)) {
        case 0: s.insert(at, kPieces[pick(kPieces.size())]); break;
        case 1: s.erase(at, 1 + pick(4)); break;
        case 2: if (at < s.size()) s[at] = static_cast<char>(pick(256)); break;
        case 3: s.insert(at, s.substr(pick(s.size()), pick(12))); break;
        case 4: s.resize(at); break;
        default: s.insert(0, "\xEF\xBB\xBF"); break;
      }
    }
    return s;
  }

  std::mt19937 rng_;
};

double fuzz_seconds() {
  const char* s = std::getenv("PELLOMAR_FUZZ_SECONDS");
  return s ? std::atof(s) : 3.0;
}

unsigned fuzz_seed() {
  const char* s = std::getenv("PELLOMAR_FUZZ_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
}

// Checks one frame; returns whether the parser accepted it.
bool check_frame(const std::string& text, BridgeRouter& router, const std::shared_ptr<EventQueue>& events) {
  SCOPED_TRACE(::testing::PrintToString(text));
  std::string error;
  CallHeader seen;
  std::optional<BridgeCall> call;
  EXPECT_NO_THROW(call = parse_call(text, true, error, &seen));
  const Reference ref = reference(text);

  // A refusal is always answerable: a JSON frame carrying the id that was read.
  if (!call) {
    EXPECT_FALSE(error.empty());
    json answer = json::parse(reply_frame(seen.id, false, error), nullptr, false);
    EXPECT_TRUE(answer.is_object());
    if (seen.id && ref.object && !ref.repeated_top_key && ref.doc.contains("id")) { EXPECT_EQ(ref.doc["id"], *seen.id); }
    // Whatever the reference accepts as a well-formed call, the parser must accept too.
    bool well_formed = ref.object && !ref.repeated_top_key && ref.depth <= kMaxBridgeDepth &&
                       ref.doc.contains("id") && ref.doc["id"].is_number_integer() &&
                       !(ref.doc["id"].is_number_unsigned() && ref.doc["id"].get<std::uint64_t>() > INT64_MAX) &&
                       ref.doc.contains("cmd") && ref.doc["cmd"].is_string() &&
                       (!ref.doc.contains("args") || ref.doc["args"].is_object() || ref.doc["args"].is_null()) &&
                       (!ref.doc.contains("token") || ref.doc["token"].is_string());
    EXPECT_FALSE(well_formed) << "refused a well-formed call: " << error;
    return false;
  }

  // An accepted call is one the reference reads the same way.
  EXPECT_TRUE(ref.object);
  EXPECT_FALSE(ref.repeated_top_key);
  EXPECT_LE(ref.depth, kMaxBridgeDepth);
  if (!ref.object) return true;
  EXPECT_EQ(ref.doc["id"], *call->id);
  EXPECT_EQ(seen.id, call->id);
  EXPECT_EQ(ref.doc["cmd"], call->cmd);
  json args = json::parse(call->args, nullptr, false);
  json expected = ref.doc.contains("args") && ref.doc["args"].is_object() ? ref.doc["args"] : json::object();
  EXPECT_EQ(args, expected);

  // And the router answers it, whatever its arguments, without throwing.
  auto reply = std::make_shared<test::RecordingReply>();
  EXPECT_NO_THROW(router.handle(*call, events, reply));
  return true;
}

TEST(BridgeFuzz, NoFrameThrowsOrIsMisreadAndEveryRefusalCanBeAnswered) {
  const unsigned seed = fuzz_seed();
  SCOPED_TRACE("PELLOMAR_FUZZ_SEED=" + std::to_string(seed));
  test::FakeApp app;
  app.manage(std::make_shared<AppState>(platform::Db()));
  BridgeRouter router(app, command_table(), [](const std::string&, std::shared_ptr<Reply> r) { r->resolve(nullptr); });
  // Only commands that touch nothing outside: the fuzz must not write files or start tasks.
  router.set_extra([](const BridgeCall& c, std::shared_ptr<Reply> r) {
    if (c.cmd == "get_app_version" || c.cmd == "set_window_active" || c.cmd.rfind("plugin:", 0) == 0) return false;
    r->reject("not fuzzed");
    return true;
  });
  router.setup_done();
  auto events = std::make_shared<EventQueue>();

  Fuzzer fuzzer(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(fuzz_seconds());
  long frames = 0, accepted = 0;
  while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFailure()) {
    for (int i = 0; i < 200; ++i, ++frames) accepted += check_frame(fuzzer.frame(), router, events);
    events->take(100000);
  }
  RecordProperty("frames", static_cast<int>(frames));
  EXPECT_GT(frames, 0);
  EXPECT_GT(accepted, 0);  // the mutations keep some calls valid, so the router is reached
}

TEST(BridgeFuzz, DeepNestingIsRefusedAtTheLimitWithoutRecursion) {
  for (std::size_t depth : {kMaxBridgeDepth - 1, kMaxBridgeDepth, kMaxBridgeDepth + 1, std::size_t{1} << 20}) {
    SCOPED_TRACE(depth);
    // The call and its arguments are two levels; the payload's arrays make up the rest.
    std::string text = R"({"id":5,"cmd":"test:emit","args":{"payload":)" + std::string(depth - 2, '[') + "1" +
                       std::string(depth - 2, ']') + "}}";
    std::string error;
    CallHeader seen;
    auto call = parse_call(text, true, error, &seen);
    EXPECT_EQ(seen.id, 5);
    if (depth <= kMaxBridgeDepth) {
      EXPECT_TRUE(call) << error;
    } else {
      EXPECT_FALSE(call);
      EXPECT_EQ(error, "bridge message nests deeper than 128 levels");
    }
  }
}

}  // namespace
}  // namespace pellomar::shell
