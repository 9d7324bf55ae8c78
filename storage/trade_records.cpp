#include "storage/trade_records.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace pellomar::storage {
namespace {

using json = nlohmann::json;

// A SAX reader, because the tree parser keeps the last of two equal keys
// silently and a repeated key must refuse the text.
class FundingListReader {
 public:
  std::vector<FundingEvent> events;

  // The writer puts a non-finite amount down as null; it reads back as not a
  // number, which is written as null again.
  bool null() { return scalar(Number::Null, 0, std::numeric_limits<double>::quiet_NaN()); }
  bool boolean(bool) { return scalar(Number::None, 0, 0); }
  bool number_integer(json::number_integer_t v) { return scalar(Number::Integer, v, static_cast<double>(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return scalar(Number::Float, 0, static_cast<double>(v));
    return scalar(Number::Integer, static_cast<std::int64_t>(v), static_cast<double>(v));
  }
  bool number_float(json::number_float_t v, const std::string&) { return scalar(Number::Float, 0, v); }
  bool string(std::string&) { return scalar(Number::None, 0, 0); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Where::InObject); }
  bool start_array(std::size_t) { return open(Where::InPair); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skip_) return true;
    if (where_ != Where::InObject) return false;
    if (k == "time") {
      if (has_time_) return false;
      pending_ = Field::Time;
    } else if (k == "amount") {
      if (has_amount_) return false;
      pending_ = Field::Amount;
    } else {
      pending_ = Field::Ignored;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const { return done_; }

 private:
  enum class Where { Start, InList, InObject, InPair };
  enum class Field { None, Time, Amount, Ignored };
  enum class Number { None, Null, Integer, Float };

  bool scalar(Number kind, std::int64_t i, double d) {
    if (skip_) return true;
    switch (where_) {
      case Where::InObject: {
        const Field field = std::exchange(pending_, Field::None);
        if (field == Field::Ignored) return true;
        return field != Field::None && take(field == Field::Time, kind, i, d);
      }
      case Where::InPair:
        if (count_ >= 2) return false;
        return take(count_++ == 0, kind, i, d);
      default: return false;
    }
  }

  bool take(bool is_time, Number kind, std::int64_t i, double d) {
    if (is_time) {
      if (kind != Number::Integer) return false;
      current_.time = i;
      has_time_ = true;
    } else {
      if (kind == Number::None) return false;
      current_.amount = d;  // null: NaN
      has_amount_ = true;
    }
    return true;
  }

  bool open(Where inner) {
    if (skip_) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::Start:
        if (inner != Where::InPair) return false;  // the list itself
        where_ = Where::InList;
        return true;
      case Where::InList:
        where_ = inner;
        current_ = {};
        has_time_ = has_amount_ = false;
        count_ = 0;
        pending_ = Field::None;
        return true;
      case Where::InObject:
        // Only an ignored key may hold a nested value; it is skipped whole.
        if (std::exchange(pending_, Field::None) != Field::Ignored) return false;
        skip_ = 1;
        return true;
      default: return false;
    }
  }

  bool close() {
    if (skip_) {
      --skip_;
      return true;
    }
    switch (where_) {
      case Where::InList:
        where_ = Where::Start;
        done_ = true;
        return true;
      case Where::InObject:
      case Where::InPair:
        if (!has_time_ || !has_amount_) return false;
        events.push_back(current_);
        where_ = Where::InList;
        return true;
      default: return false;
    }
  }

  Where where_ = Where::Start;
  Field pending_ = Field::None;
  FundingEvent current_;
  bool has_time_ = false;
  bool has_amount_ = false;
  int count_ = 0;
  int skip_ = 0;  // depth inside an ignored value
  bool done_ = false;
};

// The list exactly as the writer puts it down:
// [{"time":<integer>,"amount":<shortest number, or null>},...], its events
// into `out` unless that is null. Anything else, valid or not, is left to the
// full reader.
bool parse_written_form(std::string_view text, std::vector<FundingEvent>* out) {
  auto take = [&](std::string_view lit) {
    if (text.substr(0, lit.size()) != lit) return false;
    text.remove_prefix(lit.size());
    return true;
  };
  // A number that the writer would put down as these very characters.
  auto number_end = [&] {
    std::size_t n = 0;
    while (n < text.size() && text[n] != ',' && text[n] != '}') ++n;
    return n;
  };
  if (!take("[")) return false;
  if (take("]")) return text.empty();
  for (;;) {
    FundingEvent e;
    if (!take("{\"time\":")) return false;
    std::size_t n = number_end();
    auto [tend, terr] = std::from_chars(text.data(), text.data() + n, e.time);
    char again[32];
    if (terr != std::errc() || tend != text.data() + n) return false;
    if (std::string_view(again, std::to_chars(again, again + sizeof again, e.time).ptr - again) != text.substr(0, n))
      return false;
    text.remove_prefix(n);
    if (!take(",\"amount\":")) return false;
    if (take("null")) {
      e.amount = std::numeric_limits<double>::quiet_NaN();
    } else {
      n = number_end();
      auto [aend, aerr] = std::from_chars(text.data(), text.data() + n, e.amount);
      if (aerr != std::errc() || aend != text.data() + n || !std::isfinite(e.amount)) return false;
      if (std::string_view(again, std::to_chars(again, again + sizeof again, e.amount).ptr - again) !=
          text.substr(0, n))
        return false;
      text.remove_prefix(n);
    }
    if (!take("}")) return false;
    if (out) out->push_back(e);
    if (take("]")) return text.empty();
    if (!take(",")) return false;
  }
}

}  // namespace

bool in_written_form(std::string_view funding_list) { return parse_written_form(funding_list, nullptr); }

std::optional<std::vector<FundingEvent>> parse_funding_events(std::string_view text) {
  // Nearly every stored list is in the writer's own form, which reads far
  // faster by hand than through the general parser.
  {
    std::vector<FundingEvent> events;
    if (parse_written_form(text, &events)) return events;
  }
  FundingListReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!ok || !reader.complete()) return std::nullopt;
  return std::move(reader.events);
}

}  // namespace pellomar::storage
