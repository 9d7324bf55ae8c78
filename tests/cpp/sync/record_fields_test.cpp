/*
 * Checks the JSON field readers. decimal reads only numeric text and gives 0 otherwise, and
 * parse_integer_text accepts an optional sign and decimal digits within int64. integer takes JSON
 * integers or digit strings, and text falls back to its default unless the member is a string.
 */
#include "sync/record_fields.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace pellomar::sync {
namespace {

using nlohmann::json;

TEST(AggregationFields, DecimalFieldCountsBadValuesAsZero) {
  json r = {{"s", "2.5"}, {"n", 2.5}, {"i", 3}, {"bad", "inf"}, {"null", nullptr}};
  EXPECT_DOUBLE_EQ(fields::decimal(r, "s"), 2.5);
  EXPECT_EQ(fields::decimal(r, "n"), 0.0);  // a JSON number is not the text form
  EXPECT_EQ(fields::decimal(r, "i"), 0.0);
  // Text such as "inf" reads as 0, as do null, a missing member and a record that is no object.
  EXPECT_EQ(fields::decimal(r, "bad"), 0.0);
  EXPECT_EQ(fields::decimal(r, "null"), 0.0);
  EXPECT_EQ(fields::decimal(r, "missing"), 0.0);
  EXPECT_EQ(fields::decimal(json::array({1}), "s"), 0.0);
}

TEST(AggregationFields, IntegerTextTable) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},   {"+12", 12},  {"-3", -3},    {"9223372036854775807", kMax}, {"-9223372036854775808", kMin},
      {"", {}},   {"+", {}},    {"-", {}},     {"9223372036854775808", {}},   {"-9223372036854775809", {}},
      {"1.0", {}}, {" 1", {}},  {"1 ", {}},    {"1e3", {}},                   {"0x10", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fields::parse_integer_text(c.text), c.want);
  }
  EXPECT_EQ(fields::integer_text(json{{"t", 5}}, "t"), 5);  // a number reads as well
}

TEST(AggregationFields, JsonIntegerAndText) {
  json r = json::parse(R"({"a": 5, "b": -5, "c": 5.0, "d": "5", "e": 9223372036854775807,
                           "f": 9223372036854775808, "g": true, "s": "", "n": null})");
  EXPECT_EQ(fields::integer(r, "a"), 5);
  EXPECT_EQ(fields::integer(r, "b"), -5);
  // 5.0 is a JSON float, not an integer, so it reads as 0; a boolean, and 9223372036854775808
  // beyond int64, also read as 0.
  EXPECT_EQ(fields::integer(r, "c"), 0);
  EXPECT_EQ(fields::integer(r, "d"), 5);  // digits in a string are the number
  EXPECT_EQ(fields::integer(r, "e"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(fields::integer(r, "f"), 0);
  EXPECT_EQ(fields::integer(r, "g"), 0);
  EXPECT_EQ(fields::text(r, "s", "X"), "");  // an empty text stays empty
  EXPECT_EQ(fields::text(r, "n", "X"), "X");
  EXPECT_EQ(fields::text(r, "a", "X"), "X");
}

}  // namespace
}  // namespace pellomar::sync
