// Parsing of the page's calls and the address rules of the shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.hpp"
#include "shell/bridge_script.hpp"

namespace pellomar::shell {
namespace {

// A message has a bound that fits the page's largest call (a symbol's
// drawings at their own bound, as a text inside the call); a larger one is
// refused before anything is copied or parsed.
TEST(BridgeCall, AMessageOverTheBoundIsRefused) {
  // Drawings as the page writes them, up to their bound of 4 MiB.
  const std::string drawing =
      R"({"id":"d1700000000123","tool":"trendline","start":{"time":1700000000,"price":37123.45},)"
      R"("end":{"time":1700086400,"price":37555.5},"color":"#f23645","width":2,"style":"solid",)"
      R"("notify":true,"isBot":false},)";
  std::string drawings = "[";
  while (drawings.size() + drawing.size() < (std::size_t{4} << 20)) drawings += drawing;
  drawings.back() = ']';
  const std::string fits =
      nlohmann::json{{"id", 4}, {"cmd", "save_symbol_drawings"}, {"args", {{"symbol", "BTCUSDT"}, {"drawingsJson", drawings}}}}
          .dump();
  std::string error;
  auto call = parse_call(fits, true, error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(nlohmann::json::parse(call->args)["drawingsJson"], drawings);

  const std::string over = R"({"id":4,"cmd":"save_symbol_drawings","args":{"drawingsJson":")" +
                           std::string(kMaxBridgeMessageBytes, 'x') + R"("}})";
  EXPECT_FALSE(parse_call(over, true, error));
  EXPECT_EQ(error, "bridge message of " + std::to_string(over.size()) + " bytes is larger than the limit of 8 MiB");
}

TEST(BridgeCall, ParsesOrRefusesWithAClearReason) {
  struct Case {
    const char* text;
    bool need_id;
    const char* error;  // nullptr: accepted
    const char* cmd = "";
    const char* args = "{}";
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_trades","args":{}})", true, nullptr, "get_trades", "{}"},
      {R"({"id":2,"cmd":"get_trade_by_id","args":{"id":"x"}})", true, nullptr, "get_trade_by_id", R"({"id":"x"})"},
      // The arguments' own text is kept as sent: the candle decoder looks for repeated keys in it.
      {R"({"id":3,"cmd":"c","args": {"a" : [1, {"b":"}"}], "a":2} })", true, nullptr, "c",
       R"({"a" : [1, {"b":"}"}], "a":2})"},
      {R"({"cmd":"x"})", false, nullptr, "x", "{}"},
      {R"({"cmd":"x","args":null,"token":"t"})", false, nullptr, "x", "{}"},
      {R"({"id":1,"cmd":"x","extra":[1,2]})", true, nullptr, "x", "{}"},
      {"", true, "bridge message is not JSON"},
      {"{\"id\":1,", true, "bridge message is not JSON"},
      {"[1,2]", true, "bridge message is not a JSON object"},
      {R"("get_trades")", true, "bridge message is not a JSON object"},
      {R"({"cmd":"x"})", true, "bridge message has no `id`"},
      {R"({"id":"1","cmd":"x"})", true, "bridge message `id` must be an integer"},
      {R"({"id":1.5,"cmd":"x"})", true, "bridge message `id` must be an integer"},
      {R"({"id":18446744073709551615,"cmd":"x"})", true, "bridge message `id` must be an integer"},
      {R"({"id":1})", true, "bridge message `cmd` must be a text"},
      {R"({"id":1,"cmd":7})", true, "bridge message `cmd` must be a text"},
      {R"({"id":1,"cmd":"x","args":[]})", true, "bridge message `args` must be an object"},
      {R"({"id":1,"cmd":"x","args":"{}"})", true, "bridge message `args` must be an object"},
      {R"({"id":1,"cmd":"x","token":5})", true, "bridge message `token` must be a text"},
      {R"({"id":1,"cmd":"x","cmd":"y"})", true, "bridge message repeats the key `cmd`"},
      {R"({"id":1,"cmd":"x","args":{},"args":{"a":1}})", true, "bridge message repeats the key `args`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto call = parse_call(c.text, c.need_id, error);
    if (c.error) {
      EXPECT_FALSE(call);
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_TRUE(call) << error;
      EXPECT_EQ(call->cmd, c.cmd);
      EXPECT_EQ(call->args, c.args);
    }
  }
}

TEST(BridgeCall, ReportsTheIdAndTokenOfAnUnusableCallSoItCanBeAnswered) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"({"id":41,"cmd":false})", 41, std::nullopt},
      // Read before the fault: a broken-off frame, a repeated key, invalid UTF-8.
      {R"({"id":42,"token":"t","cmd":)", 42, "t"},
      {R"({"id":43,"cmd":"a","cmd":"b"})", 43, std::nullopt},
      {"{\"id\":44,\"token\":\"k\",\"cmd\":\"\xff\"}", 44, "k"},
      {R"({"id":"45","token":7,"cmd":"a"})", std::nullopt, std::nullopt},
      // The first of two ids is the one read; the frame is refused anyway.
      {R"({"id":46,"id":47,"cmd":"a"})", 46, std::nullopt},
      {"\xff{", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    CallHeader seen;
    EXPECT_FALSE(parse_call(c.text, true, error, &seen));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(seen.id, c.id);
    EXPECT_EQ(seen.token, c.token);
  }
  std::string error;
  auto call = parse_call(R"({"id":-7,"cmd":"a","token":"abc"})", true, error);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, -7);
  EXPECT_EQ(call->token, "abc");
}

TEST(BridgeCall, AByteOrderMarkNeitherThrowsNorHidesTheCall) {
  std::string error;
  auto call = parse_call("\xEF\xBB\xBF{\"id\":1,\"cmd\":\"x\",\"args\":{\"a\":1}}", true, error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->cmd, "x");
  EXPECT_EQ(call->args, R"({"a":1})");
  // A mark anywhere else is no JSON.
  EXPECT_FALSE(parse_call("{\xEF\xBB\xBF\"id\":1,\"cmd\":\"x\"}", true, error));
  EXPECT_EQ(error, "bridge message is not JSON");
}

// A text cut in the middle of a surrogate pair (an emoji) arrives as a lone
// UTF-16 escape: that escape reads as U+FFFD and the rest of the call is kept.
TEST(BridgeCall, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, \ud83d\ude00
  struct Case {
    std::string escaped;  // the JSON text of the value
    std::string read;
  };
  const Case cases[] = {
      {R"("\ud83d")", fffd},
      {R"("pass\ud83d")", "pass" + fffd},
      {R"("\ude00word")", fffd + "word"},
      {R"("\uD83D\uDE00")", grin},
      {R"("\ud83d\ud83d\ude00")", fffd + grin},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\n")", fffd + "\n"},
      {R"("\ud800\ud800")", fffd + fffd},
      // An escaped backslash before "u" is no escape at all.
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\\\ud83d")", "\\" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    std::string error;
    auto call = parse_call(R"({"id":9,"cmd":"send_proximity_push","args":{"title":"t","body":)" + c.escaped + "}}",
                           true, error);
    ASSERT_TRUE(call) << error;
    EXPECT_EQ(call->cmd, "send_proximity_push");
    auto args = nlohmann::json::parse(call->args);
    EXPECT_EQ(args["body"], c.read);
    EXPECT_EQ(args["title"], "t");
  }
  // In a key, the command name and the token alike.
  std::string error;
  auto call = parse_call(R"({"id":1,"cmd":"x\udc00","token":"\ud800k","args":{"\udbff":1}})", true, error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->cmd, "x" + fffd);
  EXPECT_EQ(call->token, fffd + "k");
  EXPECT_EQ(nlohmann::json::parse(call->args), nlohmann::json({{fffd, 1}}));
  // Still refused: an escape that is no escape, and raw surrogate bytes (not UTF-8).
  EXPECT_FALSE(parse_call(R"({"id":1,"cmd":"x","args":{"a":"\ud8"}})", true, error));
  EXPECT_EQ(error, "bridge message is not JSON");
  EXPECT_FALSE(parse_call("{\"id\":1,\"cmd\":\"\xED\xA0\x80\"}", true, error));
  EXPECT_EQ(error, "bridge message is not JSON");
}

TEST(BridgeFrames, AreJsonFromTheWriter) {
  auto reply = nlohmann::json::parse(reply_frame(5, true, {{"a", "</script>\u2028"}}));
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"]["a"], "</script>\u2028");
  auto error = nlohmann::json::parse(reply_frame(std::nullopt, false, "Ключи не найдены"));
  EXPECT_TRUE(error["id"].is_null());
  EXPECT_EQ(error["error"], "Ключи не найдены");
  // Invalid UTF-8 in outside text does not lose the frame.
  auto bad = nlohmann::json::parse(event_frame("e", std::string("a\xff", 2)));
  EXPECT_EQ(bad["event"], "e");
  EXPECT_TRUE(bad["payload"].is_string());
}

TEST(BridgeFrames, EncodedValuesAreSplicedAsTheyAre) {
  const std::string frame = reply_frame_encoded(9, R"([{"id":"t","exitPrice":20,"date":"2024-01-02"}])");
  EXPECT_EQ(frame, R"({"id":9,"ok":true,"value":[{"id":"t","exitPrice":20,"date":"2024-01-02"}]})");
  auto parsed = nlohmann::json::parse(reply_frame_encoded(std::nullopt, "null"));
  EXPECT_TRUE(parsed["id"].is_null());
  EXPECT_TRUE(parsed["value"].is_null());
}

TEST(ShellOperation, NamesTheGrantOfAPluginCall) {
  EXPECT_EQ(shell_operation("plugin:shell|open"), "shell:open");
  EXPECT_EQ(shell_operation("plugin:event|listen"), "event:listen");
  EXPECT_EQ(shell_operation("plugin:window|set_title"), "window:set_title");
  EXPECT_EQ(shell_operation("plugin:odd"), "odd");  // still an operation: refused by the grant
  EXPECT_FALSE(shell_operation("get_trades"));
  EXPECT_FALSE(shell_operation("Plugin:shell|open"));
}

TEST(Addresses, OnlyTheAppsOriginStaysInTheView) {
  for (const char* ok : {"pellomar://localhost/index.html", "pellomar://localhost", "pellomar://localhost/a?b#c",
                         "about:blank", "about:srcdoc"})
    EXPECT_TRUE(is_app_address(ok)) << ok;
  for (const char* no : {"pellomar://localhost.evil.example/", "pellomar://localhost@evil/", "pellomar://other/",
                         "pellomar://localhost:8080/", "https://localhost/", "http://127.0.0.1/", "file:///etc/passwd",
                         "data:text/html,hi", "blob:pellomar://localhost/1", "about:config", "javascript:alert(1)", ""})
    EXPECT_FALSE(is_app_address(no)) << no;
}

TEST(Addresses, TheDefaultBrowserOpensOnlyTheGivenKinds) {
  for (const char* ok : {"https://t.me/pellomar", "http://ab", "https://a.", "mailto:me@example.org", "tel:12",
                         "https://_x", "mailto:a b"})
    EXPECT_TRUE(may_open_externally(ok)) << ok;
  for (const char* no : {"https://a", "https://", "https://-x.org", "https://.x", "http:/x.org", "ftp://x.org",
                         "file:///etc/passwd", "javascript:alert(1)", "HTTPS://x.org", "mailto:", "tel:+123",
                         "https://ab\ncd", "https://ab\tcd", "pellomar://localhost/index.html", "", "smb://x"})
    EXPECT_FALSE(may_open_externally(no)) << no;
}

TEST(Secrets, CompareWholeTexts) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  auto a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(BridgeScript, CarriesItsStartValuesAsParsedJson) {
  nlohmann::json boot = {{"transport", "webkit"},
                         {"settings", {{"link", "https://x.org/\"');alert(1)//</script>\u2028\xd1\x8f"}}}};
  std::string script = bridge_script(boot);
  EXPECT_EQ(script.find("/*@BOOT@*/"), std::string::npos);
  auto at = script.find("JSON.parse(");
  ASSERT_NE(at, std::string::npos);
  // The argument is one JSON string literal, ASCII only, whose text is the boot object.
  auto start = at + 11;
  // A real line break can only follow the literal: inside it, breaks are escaped.
  std::string literal = script.substr(start, script.find(");\n", start) - start);
  for (unsigned char c : literal) EXPECT_LT(c, 0x80);
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>()), boot);
}

}  // namespace
}  // namespace pellomar::shell
