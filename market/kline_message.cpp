#include "market/kline_message.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pellomar::market {

using nlohmann::json;

namespace {

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* at(const json& array, std::size_t index) {
  return array.is_array() && index < array.size() ? &array[index] : nullptr;
}

std::string text_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

double parse_decimal(std::string_view text) {
  // The whole text must be one number; a leading "+" is accepted as the
  // exchanges' own parsers do.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return 0.0;
  }
  if (first == last) return 0.0;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range && ptr == last) {
    // from_chars refuses overflow and underflow; the number itself is valid.
    return std::strtod(std::string(first, last).c_str(), nullptr);
  }
  if (ec != std::errc() || ptr != last) return 0.0;
  return value;
}

double read_decimal_text(const json* value) {
  if (!value || !value->is_string()) return 0.0;
  return parse_decimal(value->get_ref<const std::string&>());
}

std::int64_t read_int64(const json* value) {
  if (!value) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                      : 0;
  }
  return 0;
}

bool read_bool(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

std::optional<Kline> parse_binance_stream_message(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::nullopt;
  const json* data = member(message, "data");
  const json* k = data ? member(*data, "k") : nullptr;
  if (!k || !k->is_object()) return std::nullopt;
  Kline out;
  out.symbol = text_or_empty(member(*k, "s"));
  if (out.symbol.empty()) return std::nullopt;
  out.interval = text_or_empty(member(*k, "i"));
  out.open_time = read_int64(member(*k, "t"));
  out.open = read_decimal_text(member(*k, "o"));
  out.high = read_decimal_text(member(*k, "h"));
  out.low = read_decimal_text(member(*k, "l"));
  out.close = read_decimal_text(member(*k, "c"));
  out.quote_volume = read_decimal_text(member(*k, "q"));
  out.closed = read_bool(member(*k, "x"));
  return out;
}

std::optional<Kline> parse_futures_kline_reply(std::string_view body, std::string_view symbol) {
  json reply = json::parse(body, nullptr, false);
  if (!reply.is_array() || reply.size() != 1) return std::nullopt;
  const json& k = reply[0];
  Kline out;
  out.symbol = std::string(symbol);
  out.open_time = read_int64(at(k, 0));
  out.open = read_decimal_text(at(k, 1));
  out.high = read_decimal_text(at(k, 2));
  out.low = read_decimal_text(at(k, 3));
  out.close = read_decimal_text(at(k, 4));
  out.quote_volume = read_decimal_text(at(k, 7));
  return out;
}

std::optional<Kline> parse_bybit_stream_message(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::nullopt;
  const json* data = member(message, "data");
  if (!data || !data->is_array() || data->empty()) return std::nullopt;
  const std::string topic = text_or_empty(member(message, "topic"));
  Kline out;
  const auto last_dot = topic.rfind('.');
  out.symbol = last_dot == std::string::npos ? topic : topic.substr(last_dot + 1);
  if (out.symbol.empty()) return std::nullopt;
  // The interval code is the second dot-separated segment.
  if (const auto first_dot = topic.find('.'); first_dot != std::string::npos) {
    const auto end = topic.find('.', first_dot + 1);
    out.interval = topic.substr(first_dot + 1, end == std::string::npos ? std::string::npos : end - first_dot - 1);
  }
  const json& k = data->back();
  out.open_time = read_int64(member(k, "start"));
  out.open = read_decimal_text(member(k, "open"));
  out.high = read_decimal_text(member(k, "high"));
  out.low = read_decimal_text(member(k, "low"));
  out.close = read_decimal_text(member(k, "close"));
  out.quote_volume = read_decimal_text(member(k, "turnover"));
  out.closed = read_bool(member(k, "confirm"));
  return out;
}

json kline_update_payload(const Kline& k) {
  // json's default object keeps its keys sorted, which is the order the page
  // has always received.
  json out = json::object();
  out["symbol"] = k.symbol;
  out["time"] = k.open_time / 1000;  // integer division truncates toward zero
  out["open"] = finite_or_null(k.open);
  out["high"] = finite_or_null(k.high);
  out["low"] = finite_or_null(k.low);
  out["close"] = finite_or_null(k.close);
  out["volume"] = finite_or_null(k.quote_volume);
  return out;
}

}  // namespace pellomar::market
