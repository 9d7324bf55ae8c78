#pragma once
// JSON writing of the records that cross to the page and into text columns.
//
// Each record lists its fields once, in their declared order, through a
// `visit_fields(record, visitor)` function found by argument-dependent lookup.
// Two writers walk that list: compact text that keeps the key order (stored
// columns, and any reply sent as text), and a JSON value for command replies.
// Floats that are not finite are written as null in both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellomar::storage {

namespace detail {
// Stands in for a visitor when checking that a type lists its fields.
struct AnyVisitor {
  template <class T>
  void operator()(std::string_view, const T&) {}
};
}  // namespace detail

template <class T>
concept Record = requires(const T& record, detail::AnyVisitor& visitor) { visit_fields(record, visitor); };

// ---- compact text ----

// `text` as a JSON string with the standard escapes; other bytes pass as they are.
void append_json(std::string& out, std::string_view text);
inline void append_json(std::string& out, const std::string& text) { append_json(out, std::string_view(text)); }
// The shortest decimal that reads back to the same double; null when not finite.
void append_json(std::string& out, double value);
void append_json(std::string& out, std::int64_t value);
void append_json(std::string& out, bool value);
void append_json(std::string& out, const std::optional<std::string>& text);
template <Record T>
void append_json(std::string& out, const T& record);

template <class T>
void append_json(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json(out, list[i]);
  }
  out += ']';
}

namespace detail {
struct TextFields {
  std::string& out;
  bool first = true;
  template <class T>
  void operator()(std::string_view key, const T& value) {
    if (!first) out += ',';
    first = false;
    append_json(out, key);
    out += ':';
    append_json(out, value);
  }
};
}  // namespace detail

template <Record T>
void append_json(std::string& out, const T& record) {
  out += '{';
  detail::TextFields fields{out};
  visit_fields(record, fields);
  out += '}';
}

template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// ---- JSON values (command replies) ----

inline nlohmann::json to_json_value(std::int64_t value) { return value; }
inline nlohmann::json to_json_value(double value) { return value; }
inline nlohmann::json to_json_value(bool value) { return value; }
inline nlohmann::json to_json_value(const std::string& text) { return text; }
inline nlohmann::json to_json_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
template <Record T>
nlohmann::json to_json_value(const T& record);

template <class T>
nlohmann::json to_json_value(const std::vector<T>& list) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(list.size());
  for (const auto& item : list) array.push_back(to_json_value(item));
  return array;
}

namespace detail {
struct ValueFields {
  nlohmann::json& object;
  template <class T>
  void operator()(std::string_view key, const T& value) {
    object.emplace(key, to_json_value(value));
  }
};
}  // namespace detail

template <Record T>
nlohmann::json to_json_value(const T& record) {
  nlohmann::json object = nlohmann::json::object();
  detail::ValueFields fields{object};
  visit_fields(record, fields);
  return object;
}

}  // namespace pellomar::storage
