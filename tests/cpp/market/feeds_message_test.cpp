// Reading kline messages of the three feeds, and the page's payload.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "market/kline_message.hpp"

namespace pellomar::market {
namespace {

using nlohmann::json;

TEST(KlineNumbers, DecimalTexts) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"42000.5", 42000.5}, {"0.00001234", 0.00001234}, {"-1.5", -1.5}, {"+2", 2.0}, {"1e3", 1000.0},
      {".5", 0.5},          {"", 0.0},                  {"abc", 0.0},   {"1.5x", 0.0}, {" 1.5", 0.0},
      {"1,5", 0.0},         {"++1", 0.0},               {"+-1", 0.0},   {"0x10", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_decimal(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isinf(parse_decimal("1e999")));
  EXPECT_TRUE(std::isnan(parse_decimal("NaN")));
}

TEST(KlineNumbers, ValuesThatAreNotTextReadAsZero) {
  const json number = 42.0, null = nullptr, boolean = true, text = "7.25";
  EXPECT_EQ(read_decimal_text(nullptr), 0.0);
  EXPECT_EQ(read_decimal_text(&number), 0.0);
  EXPECT_EQ(read_decimal_text(&null), 0.0);
  EXPECT_EQ(read_decimal_text(&boolean), 0.0);
  EXPECT_EQ(read_decimal_text(&text), 7.25);

  const json big = json::parse("18446744073709551615"), fractional = 1.5, neg = -5, ok = 1700000000000;
  EXPECT_EQ(read_int64(&big), 0);
  EXPECT_EQ(read_int64(&fractional), 0);
  EXPECT_EQ(read_int64(&text), 0);
  EXPECT_EQ(read_int64(&neg), -5);
  EXPECT_EQ(read_int64(&ok), 1700000000000);
  EXPECT_FALSE(read_bool(&text));
  EXPECT_TRUE(read_bool(&boolean));
}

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

  const char* bad[] = {"[]", "[[1],[2]]", R"({"code":-1121,"msg":"Invalid symbol."})", "<html>", ""};
  for (const char* body : bad) EXPECT_FALSE(parse_futures_kline_reply(body, "X")) << body;

  // A short or odd element still counts as the kline; what is missing reads 0.
  auto short_one = parse_futures_kline_reply(R"([[1700000000000,"1"]])", "X");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->open, 1.0);
  EXPECT_EQ(short_one->quote_volume, 0.0);
  auto not_array = parse_futures_kline_reply(R"([{"t":1}])", "X");
  ASSERT_TRUE(not_array);
  EXPECT_EQ(not_array->open_time, 0);
}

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
  k.open_time = -1500;  // truncated toward zero
  EXPECT_EQ(kline_update_payload(k)["time"], -1);
}

}  // namespace
}  // namespace pellomar::market
