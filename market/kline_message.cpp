#include "market/kline_message.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/decimal_text.hpp"
#include "net/json_reply.hpp"

namespace pellomar::market {

using nlohmann::json;

namespace {

const json* at(const json& array, std::size_t index) {
  return array.is_array() && index < array.size() ? &array[index] : nullptr;
}

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Stream messages arrive by the hundred thousand a second, so they are read
// by a SAX pass that keeps only the kline's fields instead of building a JSON
// tree. The outcome is the tree's: the whole text must be valid JSON, a key
// given twice counts with its last value, and a field of the wrong type
// reads as its default. Each reader's scalar(), open() and close() follow
// where in the message a value stands.
template <class Reader>
struct KlineFieldReader {
  // Which kline field the value being read belongs to.
  enum class Field { None, Symbol, Interval, OpenTime, Open, High, Low, Close, Volume, Closed };
  Kline kline;
  Field field = Field::None;
  int depth = 0;  // objects and arrays open around the current value

  // A value at the kline object's own level (a nested one counts as one
  // value of the wrong type, its inside is not looked at).
  void set_text(const std::string& v) {
    switch (field) {
      case Field::Symbol: kline.symbol = v; break;
      case Field::Interval: kline.interval = v; break;
      case Field::Open: kline.open = decimal_or_zero(v); break;
      case Field::High: kline.high = decimal_or_zero(v); break;
      case Field::Low: kline.low = decimal_or_zero(v); break;
      case Field::Close: kline.close = decimal_or_zero(v); break;
      case Field::Volume: kline.quote_volume = decimal_or_zero(v); break;
      default: set_other(); break;
    }
  }
  void set_int(std::int64_t v) {
    if (field == Field::OpenTime) kline.open_time = v;
    else set_other();
  }
  void set_bool(bool v) {
    if (field == Field::Closed) kline.closed = v;
    else set_other();
  }
  void set_other() {
    switch (field) {
      case Field::Symbol: kline.symbol.clear(); break;
      case Field::Interval: kline.interval.clear(); break;
      case Field::OpenTime: kline.open_time = 0; break;
      case Field::Open: kline.open = 0; break;
      case Field::High: kline.high = 0; break;
      case Field::Low: kline.low = 0; break;
      case Field::Close: kline.close = 0; break;
      case Field::Volume: kline.quote_volume = 0; break;
      case Field::Closed: kline.closed = false; break;
      case Field::None: break;
    }
  }
  bool null() { return self().scalar([this] { set_other(); }); }
  bool boolean(bool v) { return self().scalar([&] { set_bool(v); }); }
  bool number_integer(std::int64_t v) { return self().scalar([&] { set_int(v); }); }
  bool number_unsigned(std::uint64_t v) {
    return self().scalar([&] {
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) set_int(static_cast<std::int64_t>(v));
      else set_other();
    });
  }
  bool number_float(double, const std::string&) { return self().scalar([this] { set_other(); }); }
  bool string(std::string& v) { return self().scalar([&] { set_text(v); }); }
  bool binary(json::binary_t&) { return self().scalar([this] { set_other(); }); }
  bool start_object(std::size_t) { return self().open(true); }
  bool end_object() { return self().close(); }
  bool end_array() { return self().close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Reader& self() { return static_cast<Reader&>(*this); }

  void reset() {
    std::string symbol = std::move(kline.symbol), interval = std::move(kline.interval);
    symbol.clear();
    interval.clear();
    kline = Kline{};
    kline.symbol = std::move(symbol);
    kline.interval = std::move(interval);
  }
};

// The kline of a combined-stream message: root object, key "data" (an
// object), key "k" (an object), its fields.
struct BinanceStreamReader : KlineFieldReader<BinanceStreamReader> {
  bool data_key = false;  // the value at depth 1 is "data"
  bool k_key = false;     // the value at depth 2, inside data, is "k"
  bool in_data = false, in_k = false;
  bool have_kline = false;

  // Called before each value (scalar, or the opening of an object or array).
  void value_begins(bool is_object) {
    if (depth == 1 && data_key) {
      have_kline = false;  // a later "data" replaces an earlier one
      reset();
      in_data = is_object;
      data_key = false;
    } else if (depth == 2 && in_data && k_key) {
      have_kline = is_object;
      reset();
      in_k = is_object;
      k_key = false;
    }
  }

  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& k) {
    if (depth == 1) data_key = k == "data";
    else if (depth == 2 && in_data && !in_k) k_key = k == "k";
    else if (depth == 3 && in_k) field = field_of(k);
    return true;
  }

 private:
  friend struct KlineFieldReader<BinanceStreamReader>;
  static Field field_of(const std::string& k) {
    if (k.size() != 1) return Field::None;
    switch (k[0]) {
      case 's': return Field::Symbol;
      case 'i': return Field::Interval;
      case 't': return Field::OpenTime;
      case 'o': return Field::Open;
      case 'h': return Field::High;
      case 'l': return Field::Low;
      case 'c': return Field::Close;
      case 'q': return Field::Volume;
      case 'x': return Field::Closed;
      default: return Field::None;
    }
  }
  template <class F>
  bool scalar(F&& set) {
    value_begins(false);
    if (depth == 3 && in_k) set();
    return true;
  }
  bool open(bool is_object) {
    if (depth == 3 && in_k) set_other();
    value_begins(is_object);
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    if (depth == 2) in_k = false;
    if (depth == 1) in_data = false;
    return true;
  }
};

// The last kline of a linear-stream message: root object, key "topic" (a
// text), key "data" (a non-empty array), its last element's fields.
struct BybitStreamReader : KlineFieldReader<BybitStreamReader> {
  std::string topic;
  enum class Key { Other, Topic, Data } root_key = Key::Other;
  bool in_data = false, in_element = false;
  std::size_t elements = 0;  // of the current "data" array; 0 when data is not an array

  bool string(std::string& v) {
    if (depth == 1 && root_key == Key::Topic) {
      topic = v;
      return true;
    }
    return scalar([&] { set_text(v); });
  }
  bool start_array(std::size_t) { return open(false, true); }
  bool key(std::string& k) {
    if (depth == 1) root_key = k == "topic" ? Key::Topic : k == "data" ? Key::Data : Key::Other;
    else if (depth == 3 && in_element) field = field_of(k);
    return true;
  }

 private:
  friend struct KlineFieldReader<BybitStreamReader>;
  static Field field_of(const std::string& k) {
    if (k == "start") return Field::OpenTime;
    if (k == "open") return Field::Open;
    if (k == "high") return Field::High;
    if (k == "low") return Field::Low;
    if (k == "close") return Field::Close;
    if (k == "turnover") return Field::Volume;
    if (k == "confirm") return Field::Closed;
    return Field::None;
  }
  // Called before each value (scalar, or the opening of an object or array).
  void value_begins(bool is_object, bool is_array) {
    if (depth == 1) {
      if (root_key == Key::Topic) topic.clear();  // not a text: no topic
      if (root_key == Key::Data) {
        // A later "data" replaces an earlier one.
        elements = 0;
        reset();
        in_data = is_array;
      }
    } else if (depth == 2 && in_data) {
      // Each element replaces the one before: the last one is the kline, and
      // one that is not an object has no fields.
      ++elements;
      reset();
      in_element = is_object;
    }
  }
  template <class F>
  bool scalar(F&& set) {
    value_begins(false, false);
    if (depth == 3 && in_element) set();
    return true;
  }
  bool open(bool is_object, bool is_array = false) {
    if (depth == 3 && in_element) set_other();
    value_begins(is_object, is_array);
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    if (depth == 2) in_element = false;
    if (depth == 1) in_data = false;
    return true;
  }
};

}  // namespace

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
  BinanceStreamReader reader;
  if (!json::sax_parse(text, &reader) || !reader.have_kline || reader.kline.symbol.empty()) return std::nullopt;
  return std::move(reader.kline);
}

namespace {

Kline futures_kline(const json& k, std::string_view symbol) {
  Kline out;
  out.symbol = std::string(symbol);
  out.open_time = read_int64(at(k, 0));
  out.open = decimal_or_zero(at(k, 1));
  out.high = decimal_or_zero(at(k, 2));
  out.low = decimal_or_zero(at(k, 3));
  out.close = decimal_or_zero(at(k, 4));
  out.quote_volume = decimal_or_zero(at(k, 7));
  return out;
}

}  // namespace

std::vector<Kline> parse_futures_klines_reply(std::string_view body, std::string_view symbol, std::size_t most) {
  json reply = net::read_json(body).value.value_or(json::value_t::discarded);
  if (!reply.is_array() || reply.empty() || reply.size() > most) return {};
  std::vector<Kline> out;
  for (const json& k : reply) {
    out.push_back(futures_kline(k, symbol));
    // Oldest first, one per minute: anything else is not the reply asked for.
    if (out.size() >= 2 && out.back().open_time <= out[out.size() - 2].open_time) return {};
  }
  return out;
}

std::vector<Kline> parse_bybit_klines_reply(std::string_view body, std::string_view symbol, std::size_t most) {
  json reply = net::read_json(body).value.value_or(json::value_t::discarded);
  if (!reply.is_object()) return {};
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return {};
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array() || list->empty() || list->size() > most) return {};
  std::vector<Kline> out;
  for (auto k = list->rbegin(); k != list->rend(); ++k) {
    Kline kline;
    kline.symbol = std::string(symbol);
    // The open time comes as text here ("1670608800000").
    const json* start = at(*k, 0);
    if (start && start->is_string()) {
      const std::string& text = start->get_ref<const std::string&>();
      std::int64_t ms = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec == std::errc() && end == text.data() + text.size()) kline.open_time = ms;
    } else {
      kline.open_time = read_int64(start);
    }
    kline.open = decimal_or_zero(at(*k, 1));
    kline.high = decimal_or_zero(at(*k, 2));
    kline.low = decimal_or_zero(at(*k, 3));
    kline.close = decimal_or_zero(at(*k, 4));
    kline.quote_volume = decimal_or_zero(at(*k, 6));
    out.push_back(std::move(kline));
    if (out.size() >= 2 && out.back().open_time <= out[out.size() - 2].open_time) return {};
  }
  return out;
}

std::optional<Kline> parse_bybit_stream_message(std::string_view text) {
  BybitStreamReader reader;
  if (!json::sax_parse(text, &reader) || reader.elements == 0) return std::nullopt;
  Kline out = std::move(reader.kline);
  const std::string& topic = reader.topic;
  const auto last_dot = topic.rfind('.');
  out.symbol = last_dot == std::string::npos ? topic : topic.substr(last_dot + 1);
  if (out.symbol.empty()) return std::nullopt;
  // The interval code is the second dot-separated segment.
  if (const auto first_dot = topic.find('.'); first_dot != std::string::npos) {
    const auto end = topic.find('.', first_dot + 1);
    out.interval = topic.substr(first_dot + 1, end == std::string::npos ? std::string::npos : end - first_dot - 1);
  }
  return out;
}

bool has_prices(const SimpleCandle& c) {
  auto price = [](double v) { return std::isfinite(v) && v > 0; };
  return price(c.open) && price(c.high) && price(c.low) && price(c.close);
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
