// The trade records' JSON form, the stored funding-list reader and journal
// dates under several time zones.
#include "sync/trade_records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace pellomar::sync {
namespace {

// A closed trade with every field set, two fills and one funding event; the first test checks its
// whole JSON text.
RawTrade closed_trade() {
  RawTrade t;
  t.id = "bn_BTCUSDT_1000_2000_0";
  t.exchange = "binance";
  t.date = "2025-03-10";
  t.entry_time = 1000;
  t.exit_time = 2000;
  t.pair = "BTCUSDT";
  t.side = "LONG";
  t.entry_price = 100.5;
  t.exit_price = 101;
  t.volume = 0.1;
  t.pnl = -3.25;
  t.funding = -0.5;
  t.funding_events = {{1500, -0.5}};
  t.commission = 0.04;
  t.fills = {{1000, "BUY", 100.5, 1, 100.5, 0.02, true, "77"}, {2000, "SELL", 101, 1, 101, 0.02, false, "78"}};
  return t;
}

// The expected text fixes the key order, writes whole doubles without a fraction (101, qty 1) and
// writes the unset notes as null.
TEST(TradeRecordJson, ClosedTradeKeepsKeyOrderAndShortestNumbers) {
  EXPECT_EQ(to_json_text(closed_trade()),
            R"({"id":"bn_BTCUSDT_1000_2000_0","exchange":"binance","date":"2025-03-10","entryTime":1000,)"
            R"("exitTime":2000,"pair":"BTCUSDT","side":"LONG","entryPrice":100.5,"exitPrice":101,"volume":0.1,)"
            R"("pnl":-3.25,"funding":-0.5,"fundingEvents":[{"time":1500,"amount":-0.5}],"commission":0.04,)"
            R"("notes":null,"fills":[{"time":1000,"side":"BUY","price":100.5,"qty":1,"usdValue":100.5,)"
            R"("commission":0.02,"isEntry":true,"orderId":"77"},{"time":2000,"side":"SELL","price":101,"qty":1,)"
            R"("usdValue":101,"commission":0.02,"isEntry":false,"orderId":"78"}]})");
}

// Starts from a default RawTrade, so the numbers left unset keep their defaults; the text shows
// exitTime as 0.
TEST(TradeRecordJson, OpenTradeAndNonFiniteValues) {
  RawTrade t;
  t.notes = std::string(kOpenTradeNote);
  // NaN and both infinities have no JSON form, so each is written as null, as the finds below
  // expect.
  t.pnl = std::numeric_limits<double>::quiet_NaN();
  t.volume = std::numeric_limits<double>::infinity();
  t.commission = -std::numeric_limits<double>::infinity();
  t.pair = "a\"b\\c\n\x01й";
  const std::string text = to_json_text(t);
  EXPECT_NE(text.find(R"("exitTime":0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("notes":"Открыта")"), std::string::npos);
  EXPECT_NE(text.find(R"("volume":null,"pnl":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("commission":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("pair":"a\"b\\c\n\u0001й")"), std::string::npos);
  // The reply value, once encoded, says the same as the text.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(to_json_value(t).dump()));
  // In the value form the open-trade note is a JSON string, not null.
  EXPECT_TRUE(to_json_value(t)["notes"].is_string());
}

// Each amount must come out as the shortest text that reads back to the same double: 3 has no
// fraction, -0.0 keeps its sign, 1e21 switches to exponent form and 5e-324 is the smallest
// subnormal.
TEST(TradeRecordJson, NumberForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},         {1.0 / 3, "0.3333333333333333"}, {3, "3"},          {-0.0, "-0"},
               {1e21, "1e+21"},      {123456.789, "123456.789"},     {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) {
    // The time is -(2^53 + 1), which no double holds, so the expected text shows that times are
    // written as exact integers.
    FundingEvent e{-9007199254740993, c.value};
    EXPECT_EQ(to_json_text(e), std::string(R"({"time":-9007199254740993,"amount":)") + c.text + "}") << c.text;
    // The round trip through the library parser shows that the expected text names exactly that
    // double.
    EXPECT_EQ(nlohmann::json::parse(c.text).get<double>(), c.value) << c.text;
  }
  EXPECT_EQ(to_json_text(std::vector<FundingEvent>{}), "[]");
}

// Events may be objects with time and amount in any order, or two-element arrays. Unknown keys are
// skipped however deeply nested, and a repeated unknown key does no harm. A missing, repeated or
// mistyped time or amount refuses the whole list. The time must be an integer that fits int64, so
// 1.0 and 2^63 are refused, while the amount may be any number, even 2^64 - 1, kept as a double.
// Leading zeros, trailing commas, text after the list and any top level but an array are refused.
TEST(FundingListReader, AcceptsAndRefuses) {
  using Events = std::vector<FundingEvent>;
  struct Case {
    const char* text;
    // nullopt marks a text the reader must refuse; an empty vector is a valid empty list.
    std::optional<Events> expected;
  } cases[] = {
      {"[]", Events{}},
      {R"([{"time":1,"amount":2}])", Events{{1, 2}}},
      {"[[1,2]]", Events{{1, 2}}},
      {R"([{"amount":2.5,"time":-7}])", Events{{-7, 2.5}}},
      {R"( [ {"time":1,"amount":2,"x":{"time":[1,{"a":null}],"amount":"y"}} , [3, -4.5e-1] ] )",
       Events{{1, 2}, {3, -0.45}}},
      {R"([{"time":1,"amount":2,"extra":1,"extra":2}])", Events{{1, 2}}},
      {R"([{"time":9223372036854775807,"amount":18446744073709551615}])",
       Events{{std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0}}},
      {R"([{"time":1,"amount":2}])", Events{{1, 2}}},
      // near the writer's own form, read by the general rules
      {R"([{"time":-5,"amount":-0.125},{"time":7,"amount":1e+21}])", Events{{-5, -0.125}, {7, 1e21}}},
      {R"([{"time":1,"amount":2.50}])", Events{{1, 2.5}}},
      {R"([{"time":1,"amount":2} ])", Events{{1, 2}}},
      {R"([{"time":01,"amount":2}])", std::nullopt},
      {R"([{"time":1,"amount":2},])", std::nullopt},
      {R"([{"time":1,"amount":2}]x)", std::nullopt},
      // refused
      {R"([{"time":1}])", std::nullopt},
      {R"([{"amount":2}])", std::nullopt},
      {R"([{"time":1.5,"amount":2}])", std::nullopt},
      {R"([{"time":1.0,"amount":2}])", std::nullopt},
      {R"([{"time":9223372036854775808,"amount":2}])", std::nullopt},
      {R"([{"time":"1","amount":2}])", std::nullopt},
      {R"([{"time":1,"amount":"2"}])", std::nullopt},
      {R"([{"time":null,"amount":2}])", std::nullopt},
      {R"([{"time":1,"amount":[2]}])", std::nullopt},
      {R"([{"time":1,"amount":2,"time":3}])", std::nullopt},
      {R"([{"time":1,"amount":2,"amount":2}])", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[[1,2,3]]", std::nullopt},
      {"[[1.5,2]]", std::nullopt},
      {"[[1,[2]]]", std::nullopt},
      {"[1]", std::nullopt},
      {"[null]", std::nullopt},
      {R"({"time":1,"amount":2})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[[1,2]", std::nullopt},
      {"[[1,2]] []", std::nullopt},
      {"[[1,2],]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_funding_events(c.text), c.expected) << c.text;
}

// A round trip through the writer, including the smallest int64 time and an amount near the top of
// the double range.
TEST(FundingListReader, ReadsWhatTheWriterWrote) {
  std::vector<FundingEvent> events{{0, 0}, {-1, -0.000123}, {std::numeric_limits<std::int64_t>::min(), 1e300}};
  EXPECT_EQ(parse_funding_events(to_json_text(events)), events);
  // A non-finite amount is written as null and reads back as not a number,
  // in either element form.
  for (const char* text : {R"([{"time":1,"amount":null}])", "[[1,null]]"}) {
    // NaN never equals itself, so this event is checked field by field with isnan instead of by
    // comparing vectors.
    auto nan = parse_funding_events(text);
    // ASSERT ends the test before (*nan)[0] could index a missing or empty result.
    ASSERT_TRUE(nan && nan->size() == 1) << text;
    EXPECT_EQ((*nan)[0].time, 1);
    EXPECT_TRUE(std::isnan((*nan)[0].amount));
  }
}

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  // Saves the present TZ, if any, then sets the new one; tzset makes the C library reread TZ,
  // since localtime_r need not do so itself.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the saved TZ, or removes TZ when there was none, and rereads it so later tests see
  // the old zone.
  ~TimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was unset at construction.
  std::optional<std::string> old_;
};

// Today's date in the current local zone, in the same form fmt_date returns.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  // YYYY-MM-DD needs 11 bytes with the terminator, so 16 leaves room.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t k2024_03_30 = 1711756800000;  // 00:00 UTC
constexpr std::int64_t k2024_03_31 = k2024_03_30 + 24 * kHour;

// POSIX TZ offsets count west as positive, so JST-9 is UTC+9 and <-01>1 is UTC-1. A millisecond
// before the epoch is 1969-12-31 in UTC, so negative times must round toward the earlier day.
TEST(FmtDate, LocalDateUnderTimeZones) {
  struct Case {
    const char* tz;
    std::int64_t ms;
    // Across the Central European change, k2024_03_31 + 22h30 is 22:30 UTC on 03-31 at +02:00, so
    // 00:30 on 04-01; + 21h59 is 23:59 local, still 03-31.
    const char* date;
  } cases[] = {
      {"UTC0", 0, "1970-01-01"},
      {"UTC0", -1, "1969-12-31"},
      {"UTC0", 86400000 - 1, "1970-01-01"},
      {"EST5EDT,M3.2.0,M11.1.0", 0, "1969-12-31"},
      {"JST-9", 0, "1970-01-01"},
      {"JST-9", -1, "1970-01-01"},  // 08:59:59.999 local
      {"<-01>1", 3600 * 1000 - 1, "1969-12-31"},
      {"<-01>1", 3600 * 1000, "1970-01-01"},
      // 23:30 UTC is the next day from +01:00 on, the same day west of it.
      {"CET-1CEST,M3.5.0,M10.5.0/3", k2024_03_30 - 30 * 60 * 1000, "2024-03-30"},
      {"UTC0", k2024_03_30 - 30 * 60 * 1000, "2024-03-29"},
      // Across the spring change in Central Europe (01:00 UTC on 2024-03-31):
      // 22:30 UTC is 23:30 local before it and 00:30 local after it.
      {"CET-1CEST,M3.5.0,M10.5.0/3", k2024_03_31 - 90 * 60 * 1000, "2024-03-30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", k2024_03_31 + 22 * kHour + 30 * 60 * 1000, "2024-04-01"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", k2024_03_31 + 21 * kHour + 59 * 60 * 1000, "2024-03-31"},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", k2024_03_30 + 10 * kHour, "2024-03-30"},  // +13:00 in March
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", k2024_03_30 + 11 * kHour, "2024-03-31"},
      {"UTC0", 253402300799999, "9999-12-31"},
  };
  // New Zealand is +13:00 in March: 2024-03-30 10:00 UTC is 23:00 local that day, 11:00 UTC is
  // midnight of the 31st. 253402300799999 is 9999-12-31 23:59:59.999 UTC, the last instant with a
  // four-digit year.
  for (const auto& c : cases) {
    // The guard lives for one case, so each case runs in its own zone and the old TZ is back after
    // the loop.
    TimeZone zone(c.tz);
    EXPECT_EQ(fmt_date(c.ms), c.date) << c.tz << " " << c.ms;
  }
}

// Instants with no calendar date, both int64 ends and 400,000 years past the epoch, give today's
// local date.
TEST(FmtDate, InstantsOutsideTheCalendarGiveToday) {
  TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                          std::int64_t{400000} * 365 * 86400 * 1000}) {
    // Midnight may pass between the calls, so the day read before or after fmt_date is accepted.
    const std::string before = today();
    const std::string got = fmt_date(ms);
    EXPECT_TRUE(got == before || got == today()) << ms << " gave " << got;
  }
}

}  // namespace
}  // namespace pellomar::sync
