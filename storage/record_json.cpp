/*
 * Implements the compact-text writers for the leaf types, which the record and list templates
 * call. Strings are escaped run by run, with plain bytes copied in blocks between escapes.
 */
#include "storage/record_json.hpp"

#include <charconv>
#include <cmath>

namespace pellomar::storage {

void append_json(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only the quote, the backslash and bytes below 0x20 are escaped; bytes of 0x80 and above pass
    // through unchanged, so UTF-8 stays as it is.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

void append_json(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  // to_chars with no format gives the shortest form that reads back to the same double, and 32
  // bytes hold the longest such output.
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_json(std::string& out, std::int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_json(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json(out, std::string_view(*text));
  else out += "null";
}

}  // namespace pellomar::storage
