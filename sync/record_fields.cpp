/*
 * Reads fields of exchange records without throwing. member() yields null for a record that is not
 * an object or lacks the key, and each reader maps null or a value of the wrong type to its
 * fallback, 0 or nullopt. Integers are taken from JSON integers or from digit strings through
 * parse_integer_text; decimals go to decimal_or_zero.
 */
#include "sync/record_fields.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "host/decimal_text.hpp"

namespace pellomar::sync {
namespace fields {
namespace {

const nlohmann::json* member(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view text_view(const nlohmann::json* value, std::string_view fallback) {
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : fallback;
}

std::string_view text_view(const nlohmann::json& record, std::string_view key, std::string_view fallback) {
  return text_view(member(record, key), fallback);
}

std::string text(const nlohmann::json& record, std::string_view key, std::string_view fallback) {
  return std::string(text_view(record, key, fallback));
}

// Accepts one optional sign followed by ASCII digits only, with no spaces. "+12" gives 12, "-" and
// "1.0" give nullopt, "-9223372036854775808" gives the smallest int64, and "9223372036854775808"
// is out of range.
std::optional<std::int64_t> parse_integer_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || !std::all_of(body.begin(), body.end(), is_digit)) return std::nullopt;
  // Parse the magnitude as unsigned so that the smallest value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
  // from_chars reports a value beyond the 64 unsigned bits as out of range, so a long run of
  // digits fails here.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    // The smallest value is returned directly because negating its magnitude as an int64 would
    // overflow.
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

double decimal(const nlohmann::json* value) { return decimal_or_zero(value); }

std::optional<std::int64_t> whole_number(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  // nlohmann counts unsigned numbers as integers too, so those are split off and kept only up to
  // the int64 maximum; 2^63 gives nullopt.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (value->is_string()) return parse_integer_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

// Both exchanges write integers either way at times (ids, times, retCode).
std::int64_t integer(const nlohmann::json* value) { return whole_number(value).value_or(0); }
std::int64_t integer_text(const nlohmann::json* value) { return whole_number(value).value_or(0); }

double decimal(const nlohmann::json& record, std::string_view key) { return decimal(member(record, key)); }
std::int64_t integer(const nlohmann::json& record, std::string_view key) { return integer(member(record, key)); }
std::int64_t integer_text(const nlohmann::json& record, std::string_view key) {
  return integer_text(member(record, key));
}
std::optional<std::int64_t> whole_number(const nlohmann::json& record, std::string_view key) {
  return whole_number(member(record, key));
}

}  // namespace fields

}  // namespace pellomar::sync
