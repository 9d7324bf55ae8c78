#include "host/decimal_text.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace pellomar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is [+-] digits [. digits] [(e|E) [+-] digits] with at least one
// digit before the exponent. from_chars alone would also take "inf", "nan"
// and, in its hexadecimal format, hex digits.
bool plain_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> read_plain_decimal(std::string_view text) {
  if (!plain_syntax(text)) return std::nullopt;
  // from_chars takes a "-" but no "+".
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

double decimal_or_zero(std::string_view text) { return read_plain_decimal(text).value_or(0.0); }

double decimal_or_zero(const nlohmann::json* value) {
  return value && value->is_string() ? decimal_or_zero(value->get_ref<const std::string&>()) : 0.0;
}

}  // namespace pellomar
