/*
 * Scans a JSON text by hand, tracking only bracket depth and the current top-level key, and copies
 * it with the string values a rule picks replaced by "". Each replaced literal is decoded into a
 * SecretText and handed to a callback, so the JSON library later reads only the blanked copy.
 * Decoding follows the JSON string rules, surrogate pairs included, and refuses any invalid
 * literal.
 */
#include "host/json_secrets.hpp"

#include <vector>

#include "platform/utf8.hpp"

namespace pellomar {
namespace {

void put_utf8(platform::SecretText& out, unsigned long cp) {
  // Writes one to four bytes by range; for example U+00E9 gives 0xC3 0xA9. Callers pass at most
  // 0x10FFFF, the largest value a surrogate pair yields.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Where the literal starting at `i` (a quote) ends, past its closing quote;
// npos when it does not end.
std::size_t literal_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not end the literal.
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Stands in for a blanked literal that was not valid, so that the reader
// fails where it would have failed on the text itself.
constexpr std::string_view kNotALiteral = "\"\\q\"";

}  // namespace

long json_escape_unit(std::string_view t, std::size_t i) {
  // Needs a backslash, a u and four hex digits of either case, giving a value from 0 to 0xFFFF.
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = t[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

std::optional<platform::SecretText> decode_json_string(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  // The raw bytes are checked as UTF-8 first, so unescaped multibyte characters are then copied
  // byte by byte.
  if (!platform::valid_utf8(body)) return std::nullopt;
  platform::SecretText out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    switch (body[i + 1]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const long unit = json_escape_unit(body, i);
        if (unit < 0) return std::nullopt;
        unsigned long cp = static_cast<unsigned long>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long low = json_escape_unit(body, i + 6);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
          i += 6;
        }
        put_utf8(out, cp);
        // With the ++i below and the loop's own, this steps past the six characters of the escape,
        // or twelve for a pair.
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
    ++i;
  }
  return out;
}

std::string blank_strings(std::string_view t, const BlankRule& rule, const BlankedValue& taken) {
  std::string out;
  out.reserve(t.size());
  std::size_t depth = 0;
  std::string top_key;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c != '"') {
      // Brackets inside literals are never counted, since literals are copied whole; a stray
      // closer cannot take depth below zero.
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && depth > 0) --depth;
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t end = literal_end(t, i);
    if (end == std::string_view::npos) {
      // Not JSON; what is left goes as it is, for the reader to refuse.
      out.append(t.substr(i));
      break;
    }
    const std::string_view literal = t.substr(i, end - i);
    const std::size_t after = skip_ws(t, end);
    // A literal followed, past whitespace, by a colon is a key, and keys are never blanked.
    const bool is_key = after < t.size() && t[after] == ':';
    if (is_key) {
      if (depth == 1) {
        auto key = decode_json_string(literal);
        // Deeper values keep the top-level key they sit under; a key that does not decode becomes
        // empty.
        top_key = key ? std::string(key->view()) : std::string();
      }
      out.append(literal);
    } else if (depth >= 1 && rule(depth, top_key)) {
      auto value = decode_json_string(literal);
      if (!value) {
        out.append(kNotALiteral);
      } else {
        if (taken) taken(top_key, std::move(*value));
        // The member stays in the parsed object, as an empty string.
        out.append("\"\"");
      }
    } else {
      out.append(literal);
    }
    i = end;
  }
  return out;
}

}  // namespace pellomar
