// The one reader of the exchanges' decimal texts, which the market feeds, the
// coin selection and the account records all use.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "host/decimal_text.hpp"

namespace pellomar {
namespace {

TEST(DecimalText, PlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      // What the exchanges send: prices, quantities, fees, Bybit's exponents.
      {"42000.5", 42000.5}, {"0.00001234", 0.00001234}, {"-1.5", -1.5}, {"1", 1.0}, {"007", 7.0},
      {"1e-8", 0.00000001}, {"1E-2", 0.01}, {"1e3", 1000.0}, {"2E+3", 2000.0}, {"-2.5e-1", -0.25},
      // A sign of either kind, a bare fraction or integer part.
      {"+2", 2.0}, {"-0", 0.0}, {".5", 0.5}, {"2.", 2.0},
      // The smallest doubles still read; beyond the range either way nothing does.
      {"4e-320", 4e-320}, {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e999", {}}, {"-1e999", {}}, {"1.8e308", {}}, {"1e-999", {}},
      // Names of values that are no amount, and hexadecimal forms.
      {"inf", {}}, {"-inf", {}}, {"Infinity", {}}, {"nan", {}}, {"NaN", {}}, {"-nan", {}},
      {"0x10", {}}, {"0x1p3", {}},
      // Anything around or inside the number.
      {"", {}}, {" 1", {}}, {"1 ", {}}, {"1,5", {}}, {"1_000", {}}, {"1.5x", {}}, {"12abc", {}}, {"abc", {}},
      {"1.2.3", {}}, {"1e5.5", {}},
      // Signs and exponents without their digits.
      {"+", {}}, {"-", {}}, {".", {}}, {"--1", {}}, {"++1", {}}, {"+-1", {}}, {"1e", {}}, {"1e+", {}}, {"e3", {}},
      {".e1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = read_plain_decimal(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) { EXPECT_DOUBLE_EQ(*got, *c.want); }
    EXPECT_DOUBLE_EQ(decimal_or_zero(c.text), c.want.value_or(0.0));
  }
}

TEST(DecimalText, OnlyATextValueIsRead) {
  using nlohmann::json;
  const json text = "7.25", number = 42.0, null = nullptr, boolean = true, bad = "inf";
  EXPECT_EQ(decimal_or_zero(&text), 7.25);
  EXPECT_EQ(decimal_or_zero(&number), 0.0);
  EXPECT_EQ(decimal_or_zero(&null), 0.0);
  EXPECT_EQ(decimal_or_zero(&boolean), 0.0);
  EXPECT_EQ(decimal_or_zero(&bad), 0.0);
  EXPECT_EQ(decimal_or_zero(static_cast<const json*>(nullptr)), 0.0);
}

}  // namespace
}  // namespace pellomar
