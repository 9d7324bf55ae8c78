// Reading kline messages of the three feeds, and the page's payload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/decimal_text.hpp"
#include "market/kline_message.hpp"

namespace pellomar::market {
namespace {

using nlohmann::json;

// read_int64 yields 0 for anything that is not a JSON integer that fits in int64. Here that is an
// unsigned value above the int64 maximum, a fractional double and a string. A negative integer
// passes through unchanged. read_bool is true only for a JSON boolean, so the string "7.25" reads
// false.
TEST(KlineNumbers, IntegersAndBooleansOfTheWrongKindReadAsDefaults) {
  const json boolean = true, text = "7.25";
  // big is parsed from text so the tree stores it as an unsigned number. 18446744073709551615 is
  // above the int64 maximum, and the expected 0 rules out a wrapped -1.
  const json big = json::parse("18446744073709551615"), fractional = 1.5, neg = -5, ok = 1700000000000;
  EXPECT_EQ(read_int64(&big), 0);
  EXPECT_EQ(read_int64(&fractional), 0);
  EXPECT_EQ(read_int64(&text), 0);
  EXPECT_EQ(read_int64(&neg), -5);
  EXPECT_EQ(read_int64(&ok), 1700000000000);
  EXPECT_FALSE(read_bool(&text));
  EXPECT_TRUE(read_bool(&boolean));
}

// The kline is read from data.k. The outer data.s "IGNORED" shows the symbol is taken from k.s.
// Prices arrive as decimal strings, so h "101" reads 101.0.
TEST(BinanceStreamMessage, ReadsTheKlineObject) {
  auto k = parse_binance_stream_message(
      R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","s":"IGNORED","k":{"t":1700000040999,"s":"BTCUSDT","i":"1m",)"
      R"("o":"100.5","h":"101","l":"99.5","c":"100.75","v":"3","q":"302.25","x":true}}})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->symbol, "BTCUSDT");
  EXPECT_EQ(k->interval, "1m");
  EXPECT_EQ(k->open_time, 1700000040999);
  EXPECT_EQ(k->open, 100.5);
  EXPECT_EQ(k->high, 101.0);
  EXPECT_EQ(k->low, 99.5);
  EXPECT_EQ(k->close, 100.75);
  EXPECT_EQ(k->quote_volume, 302.25);  // q, not the base volume v
  EXPECT_TRUE(k->closed);
}

// Each entry yields nullopt: unparseable text, an empty string, a top-level array, a reply with no
// data, data without k, k that is not an object, data as an array, k outside data, and k whose s
// is missing, empty or not a string. A non-empty string symbol is the one required field.
TEST(BinanceStreamMessage, SkipsWhatIsNotAKline) {
  const char* bad[] = {
      "not json",
      "",
      "[1,2]",
      R"({"result":null,"id":1})",
      R"({"data":{}})",
      R"({"data":{"k":"text"}})",
      R"({"data":[{"k":{"s":"BTCUSDT"}}]})",
      R"({"k":{"s":"BTCUSDT","i":"1m"}})",
      R"({"data":{"k":{"i":"1m","o":"1"}}})",
      R"({"data":{"k":{"s":"","i":"1m"}}})",
      R"({"data":{"k":{"s":42,"i":"1m"}}})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_binance_stream_message(text)) << text;
}

// Only the symbol gates the result; every other field falls back on its own. t as a string and o
// "oops" read 0. h given as a bare JSON number also reads 0.0. The string "true" for x is not a
// boolean, so closed is false. A missing i leaves the interval empty.
TEST(BinanceStreamMessage, MalformedFieldsReadAsZeroAndTheKlineIsKept) {
  auto k = parse_binance_stream_message(R"({"data":{"k":{"s":"ETHUSDT","t":"1700000000000","o":"oops","h":3,"x":"true"}}})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->interval, "");
  EXPECT_EQ(k->open_time, 0);
  EXPECT_EQ(k->open, 0.0);
  EXPECT_EQ(k->high, 0.0);
  EXPECT_EQ(k->low, 0.0);
  EXPECT_FALSE(k->closed);
}

// The chart request's reply: one kline.
std::optional<Kline> parse_futures_kline_reply(std::string_view body, std::string_view symbol) {
  // A limit of 1 makes any reply with more than one element come back empty, so this helper
  // returns either the single kline or nullopt.
  auto klines = parse_futures_klines_reply(body, symbol, 1);
  if (klines.empty()) return std::nullopt;
  return klines.front();
}

// The REST array is read by position: 0 is the open time, 1 to 4 are open, high, low and close as
// strings, 7 is the quote volume. The symbol comes from the argument because the array carries
// none.
TEST(FuturesKlineReply, OneKlineArrayOrNothing) {
  auto k = parse_futures_kline_reply(
      R"([[1700000000000,"10.5","11","10","10.75","999",1700000059999,"12345.5",5,"1","2","0"]])", "SOLUSDT");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->symbol, "SOLUSDT");
  EXPECT_EQ(k->open_time, 1700000000000);
  EXPECT_EQ(k->open, 10.5);
  EXPECT_EQ(k->close, 10.75);
  EXPECT_EQ(k->quote_volume, 12345.5);  // index 7, not the base volume at 5
  EXPECT_FALSE(k->closed);

  // Refused: an empty array, two elements when one was asked for, the exchange's error object,
  // HTML and an empty body.
  const char* bad[] = {"[]", "[[1],[2]]", R"({"code":-1121,"msg":"Invalid symbol."})", "<html>", ""};
  for (const char* body : bad) EXPECT_FALSE(parse_futures_kline_reply(body, "X")) << body;

  // A short or odd element still counts as the kline; what is missing reads 0.
  auto short_one = parse_futures_kline_reply(R"([[1700000000000,"1"]])", "X");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->open, 1.0);
  EXPECT_EQ(short_one->quote_volume, 0.0);
  // An element that is an object rather than an array is still accepted as the kline. Nothing is
  // read from it, so its open time is 0.
  auto not_array = parse_futures_kline_reply(R"([{"t":1}])", "X");
  ASSERT_TRUE(not_array);
  EXPECT_EQ(not_array->open_time, 0);
}

// The minute poll asks for the closed minute and the running one.
TEST(FuturesKlineReply, UpToTwoKlinesOldestFirst) {
  // times lists the expected open times in order. An empty list means the whole reply is refused,
  // not partly kept.
  struct Case {
    const char* body;
    std::vector<std::int64_t> times;  // empty: refused
  } cases[] = {
      {R"([[60000,"1","2","0.5","1.5","1",119999,"10"],[120000,"1.5","3","1","2","1",179999,"20"]])", {60000, 120000}},
      {R"([[120000,"1","2","0.5","1.5","1",179999,"10"]])", {120000}},
      {R"([[120000,"1"],[60000,"1"]])", {}},                 // newest first
      {R"([[60000,"1"],[60000,"2"]])", {}},                  // the same minute twice
      {R"([[1,"1"],[2,"1"],[3,"1"]])", {}},                  // more than asked for
      {"[]", {}},
      {R"({"code":-1003,"msg":"Too many requests"})", {}},
      {R"([[60000,"1"],"x"])", {}},                          // reads as open time 0: not rising
      {"[[60000,", {}},
  };
  // With a limit of 2, a reply is kept only when it is an array of one or two elements with
  // strictly rising open times. Otherwise the result is empty. For example, [[60000,…],"x"] fails
  // because "x" reads as open time 0, which is below 60000.
  for (const auto& c : cases) {
    auto klines = parse_futures_klines_reply(c.body, "AAAUSDT", 2);
    std::vector<std::int64_t> times;
    for (const auto& k : klines) times.push_back(k.open_time);
    EXPECT_EQ(times, c.times) << c.body;
  }
  // The first case is read again to check field positions. Element 0's high is index 2, "2".
  // Element 1's quote volume is index 7, "20". The symbol comes from the argument.
  auto two = parse_futures_klines_reply(cases[0].body, "AAAUSDT", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].high, 2.0);
  EXPECT_EQ(two[1].quote_volume, 20.0);
  EXPECT_EQ(two[1].symbol, "AAAUSDT");
  EXPECT_FALSE(two[0].closed);
}

// Only the last element of the data array is read, so the element with start 1 is ignored. The
// topic "kline.60.BTCUSDT" gives the symbol after its last dot and the interval between its first
// and second dots. turnover maps to quote_volume and confirm maps to closed.
TEST(BybitStreamMessage, UsesTheLastKlineAndTheTopic) {
  auto k = parse_bybit_stream_message(
      R"({"topic":"kline.60.BTCUSDT","data":[{"start":1,"open":"1","close":"1","turnover":"1"},)"
      R"({"start":1700000000000,"open":"50","high":"52","low":"49","close":"51","volume":"7","turnover":"357","confirm":true,"interval":"5"}],"type":"snapshot"})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->symbol, "BTCUSDT");
  EXPECT_EQ(k->interval, "60");  // from the topic, not the kline's own interval
  EXPECT_EQ(k->open_time, 1700000000000);
  EXPECT_EQ(k->high, 52.0);
  EXPECT_EQ(k->quote_volume, 357.0);
  EXPECT_TRUE(k->closed);
}

// Refused: non-JSON, a subscribe acknowledgement with no data, an empty data array, data given as
// an object, no topic, a non-string topic, and a topic whose part after the last dot is empty.
TEST(BybitStreamMessage, SkipsAnswersAndMessagesWithoutKlines) {
  const char* bad[] = {
      "not json",
      R"({"success":true,"ret_msg":"","conn_id":"x","op":"subscribe"})",
      R"({"topic":"kline.1.BTCUSDT","data":[]})",
      R"({"topic":"kline.1.BTCUSDT","data":{"start":1}})",
      R"({"data":[{"start":1}]})",
      R"({"topic":42,"data":[{"start":1}]})",
      R"({"topic":"kline.1.","data":[{"start":1}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_bybit_stream_message(text)) << text;
}

// Traced through reference::bybit: "BTCUSDT" has no dot, so the whole topic is the symbol and the
// interval is empty. In "kline.60" the last dot and the first dot are the same, so "60" is both
// the symbol and the interval. "a.b.c.SYM" takes its interval from between the first two dots,
// giving "b". The data [{}] is enough because missing fields read zero.
TEST(BybitStreamMessage, TopicShapes) {
  struct Case {
    const char* topic;
    const char* symbol;
    const char* interval;
  } cases[] = {
      {"kline.D.ETHUSDT", "ETHUSDT", "D"},
      {"BTCUSDT", "BTCUSDT", ""},
      {"kline.60", "60", "60"},
      {"a.b.c.SYM", "SYM", "b"},
  };
  for (const auto& c : cases) {
    auto k = parse_bybit_stream_message(std::string(R"({"topic":")") + c.topic + R"(","data":[{}]})");
    ASSERT_TRUE(k) << c.topic;
    EXPECT_EQ(k->symbol, c.symbol) << c.topic;
    EXPECT_EQ(k->interval, c.interval) << c.topic;
  }
}

// The stream readers must come to what a JSON tree of the same text gives:
// the tree is the reference here, read the way the feeds have always read it.
namespace reference {

// Returns a pointer into o, or null when o is not an object or has no such key. A null pointer
// then reads as a default in the helpers below.
const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
// Returns an empty string for a missing or non-string value. The callers treat an empty symbol as
// "no kline".
std::string text(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }
// Conversion goes through the same read_int64, decimal_or_zero and read_bool that the readers
// under test use. Any disagreement found is therefore in navigating the message, not in converting
// a value.
void fields(const json& k, Kline& out, const char* t, const char* o, const char* h, const char* l, const char* c,
            const char* q, const char* x) {
  out.open_time = read_int64(member(k, t));
  out.open = decimal_or_zero(member(k, o));
  out.high = decimal_or_zero(member(k, h));
  out.low = decimal_or_zero(member(k, l));
  out.close = decimal_or_zero(member(k, c));
  out.quote_volume = decimal_or_zero(member(k, q));
  out.closed = read_bool(member(k, x));
}

std::optional<Kline> binance(std::string_view s) {
  // With a null callback and exceptions off, bad JSON (including trailing text) gives a discarded
  // value instead of throwing.
  json m = json::parse(s, nullptr, false);
  if (m.is_discarded()) return std::nullopt;
  const json* data = member(m, "data");
  // member returns null for a non-object data, so a data array is refused before k is looked at.
  const json* k = data ? member(*data, "k") : nullptr;
  if (!k || !k->is_object()) return std::nullopt;
  Kline out;
  out.symbol = text(member(*k, "s"));
  if (out.symbol.empty()) return std::nullopt;
  out.interval = text(member(*k, "i"));
  fields(*k, out, "t", "o", "h", "l", "c", "q", "x");
  return out;
}

std::optional<Kline> bybit(std::string_view s) {
  json m = json::parse(s, nullptr, false);
  if (m.is_discarded()) return std::nullopt;
  const json* data = member(m, "data");
  if (!data || !data->is_array() || data->empty()) return std::nullopt;
  // A missing or non-string topic becomes empty. That makes the symbol empty and the message is
  // refused just below.
  const std::string topic = text(member(m, "topic"));
  Kline out;
  const auto last_dot = topic.rfind('.');
  // For "kline.60.ETHUSDT" the last dot is at index 8, so the symbol is "ETHUSDT".
  out.symbol = last_dot == std::string::npos ? topic : topic.substr(last_dot + 1);
  if (out.symbol.empty()) return std::nullopt;
  // For "kline.60.ETHUSDT" the first dot is at 5 and the next at 8, so substr(6, 2) gives "60".
  // Without a second dot, the interval runs to the end of the topic.
  if (const auto first = topic.find('.'); first != std::string::npos) {
    const auto end = topic.find('.', first + 1);
    out.interval = topic.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
  }
  // back() may be a string or an array. member then returns null for every key and all fields read
  // as zero or false, yet the kline is still returned.
  fields(data->back(), out, "start", "open", "high", "low", "close", "turnover", "confirm");
  return out;
}

}  // namespace reference

// Same outcome, NaN equal to NaN.
::testing::AssertionResult same(const std::optional<Kline>& got, const std::optional<Kline>& want) {
  // Presence must match first. Two absent results agree without comparing any fields.
  if (got.has_value() != want.has_value())
    return ::testing::AssertionFailure() << (got ? "read a kline, the tree has none" : "no kline, the tree has one");
  if (!got) return ::testing::AssertionSuccess();
  // Both sides converting the same text to NaN count as agreement, which plain == would reject.
  auto eq = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (got->symbol != want->symbol || got->interval != want->interval || got->open_time != want->open_time ||
      !eq(got->open, want->open) || !eq(got->high, want->high) || !eq(got->low, want->low) ||
      !eq(got->close, want->close) || !eq(got->quote_volume, want->quote_volume) || got->closed != want->closed)
    return ::testing::AssertionFailure() << "fields differ: " << got->symbol << "/" << want->symbol << " "
                                         << got->open_time << "/" << want->open_time << " " << got->open << "/"
                                         << want->open;
  return ::testing::AssertionSuccess();
}

// Valid messages and near misses: duplicated keys (the last counts), values
// of the wrong type, nested values where a field should be, numbers too big
// for 64 bits, escapes, invalid UTF-8, text after the message.
const char* const kBinanceSeeds[] = {
    R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","E":1,"s":"BTCUSDT","k":{"t":1700000040000,"T":1700000099999,"s":"BTCUSDT","i":"1m","o":"100.5","c":"100.75","h":"101","l":"99.5","v":"3","n":100,"x":false,"q":"302.25"}}})",
    R"({"data":{"k":{"s":"A","t":9223372036854775807,"o":"1e400","h":"-0","l":"1e-400","c":"NaN","q":"+5","x":true}}})",
    R"({"data":{"k":{"s":"A","t":9223372036854775808}}})",
    R"({"data":{"k":{"s":"A","t":-9223372036854775809}}})",
    R"({"data":{"k":{"s":"A","t":18446744073709551616,"o":1.5}}})",
    R"({"data":{"k":{"s":"A","t":1.0e3,"o":null,"h":[],"l":{},"c":true,"q":{"q":"1"},"x":1}}})",
    R"({"data":{"k":{"s":"A","i":"1m","i":5,"o":"1","o":"2","s":"B"}}})",
    R"({"data":{"k":{"s":"A","o":"1"},"k":{"s":"B"}}})",
    R"({"data":{"k":{"s":"A"},"k":[]}})",
    R"({"data":{"k":{"s":"A"}},"data":{"x":1}})",
    R"({"data":{"k":{"s":"A"}},"data":null})",
    R"({"data":{"k":{"s":"A","x":true,"k":{"s":"C","x":false}}}})",
    R"({"data":{"d":{"k":{"s":"A"}},"k":{"s":"B","o":"\u0031.5"}}})",
    R"({"data":{"k":{"s":"\u00e9\ud83d\ude00","i":"1\u006d","o":"1\u002e5"}}})",
    R"({"data":{"k":{"s":"A\udc00"}}})",
    "{\"data\":{\"k\":{\"s\":\"A\xff\"}}}",
    R"({"data":{"k":{"s":"A"}}} )",
    R"({"data":{"k":{"s":"A"}}}x)",
    R"({"data":{"k":{"s":"A"}}}{})",
    R"([{"data":{"k":{"s":"A"}}}])",
    R"({"x":{"data":{"k":{"s":"A"}}},"k":{"s":"B"}})",
    R"({"data":[{"k":{"s":"A"}}],"data":{"k":{"s":"B"}}})",
};
const char* const kBybitSeeds[] = {
    R"({"topic":"kline.1.BTCUSDT","data":[{"start":1700000040000,"end":1700000099999,"interval":"1","open":"50","close":"51","high":"52","low":"49","volume":"7","turnover":"357","confirm":false,"timestamp":1}],"ts":1,"type":"snapshot"})",
    R"({"topic":"kline.60.ETHUSDT","data":[{"open":"1"},{"open":"2","confirm":true},[1,2]]})",
    R"({"topic":"kline.60.ETHUSDT","data":[{"open":"1"},"x"]})",
    R"({"topic":"kline.60.ETHUSDT","data":[{"open":"1","open":{"a":"3"},"start":18446744073709551615}]})",
    R"({"topic":"kline.60.ETHUSDT","topic":7,"data":[{}]})",
    R"({"topic":"kline.60.ETHUSDT","topic":"kline.D.BTC","data":[{"start":-5}],"data":[]})",
    R"({"data":[{"start":1}],"topic":"kline.\u0035.X"})",
    R"({"topic":"kline.5.X","data":[{"start":1}],"data":{"start":2}})",
    R"({"topic":"kline.5.X","data":[[{"start":1}]]})",
    R"({"topic":"kline.5.X","data":[{"x":{"start":1},"start":2.5}]})",
    R"({"topic":{"a":"b"},"data":[{}]})",
};

// Each seed, every prefix of it and 400 mutants of it must give the same result from the reader
// and from the tree.
TEST(StreamReaders, AgreeWithTheJsonTreeOnEveryTruncationAndMutation) {
  const auto check = [](const char* const* seeds, std::size_t n, auto&& read, auto&& ref) {
    // A fixed starting value makes every run produce the same mutations. The three shift-xor steps
    // below advance it as an xorshift64 generator.
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    // Includes JSON punctuation, digits, the letters of true, false and null, and the byte \xff,
    // so mutants hit structure, numbers, literals and invalid UTF-8.
    const char alphabet[] = "{}[]\":,\\0123456789.eE+-tfnulsx \xff";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string text = seeds[i];
      ASSERT_TRUE(same(read(text), ref(text))) << text;
      // cut starts at 0, so the empty string is checked too.
      for (std::size_t cut = 0; cut < text.size(); ++cut) {
        const std::string part = text.substr(0, cut);
        ASSERT_TRUE(same(read(part), ref(part))) << part;
      }
      for (int round = 0; round < 400; ++round) {
        std::string m = text;
        // Each round starts from a fresh copy of the seed and applies 1 to 3 edits (1 + round % 3)
        // cumulatively.
        for (int edits = 1 + round % 3; edits > 0; --edits) {
          seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
          // Different bit ranges of one state pick the position (low bits), the character (bits 32
          // and up) and the edit kind (bits 48 and up).
          const std::size_t at = seed % m.size();
          // sizeof alphabet - 1 leaves out the terminating NUL.
          const char c = alphabet[(seed >> 32) % (sizeof alphabet - 1)];
          switch ((seed >> 48) % 3) {
            case 0: m[at] = c; break;
            case 1: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            default: m.erase(at, 1); break;
          }
          // Erasing from a one-character string leaves it empty. The reset keeps seed % m.size()
          // from dividing by zero on the next edit.
          if (m.empty()) m = "{";
        }
        ASSERT_TRUE(same(read(m), ref(m))) << m;
      }
    }
  };
  check(kBinanceSeeds, std::size(kBinanceSeeds), parse_binance_stream_message, reference::binance);
  check(kBybitSeeds, std::size(kBybitSeeds), parse_bybit_stream_message, reference::bybit);
}

// Keys come out sorted and time is open_time in whole seconds: 1700000040999 becomes 1700000040.
// Infinite and NaN prices become null. volume is the quote volume dumped as a double, 10.0.
TEST(KlineUpdatePayload, SortedKeysWholeSecondsAndNullForNonFinite) {
  Kline k;
  k.symbol = "BTCUSDT";
  k.open_time = 1700000040999;
  k.open = 1.5;
  k.high = std::numeric_limits<double>::infinity();
  k.low = std::nan("");
  k.close = 2.25;
  k.quote_volume = 10;
  EXPECT_EQ(kline_update_payload(k).dump(),
            R"({"close":2.25,"high":null,"low":null,"open":1.5,"symbol":"BTCUSDT","time":1700000040,"volume":10.0})");
  // -1500 / 1000 is -1 under C++ integer division. Flooring would give -2.
  k.open_time = -1500;  // truncated toward zero
  EXPECT_EQ(kline_update_payload(k)["time"], -1);
}

}  // namespace
}  // namespace pellomar::market
