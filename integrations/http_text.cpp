/*
 * Turns HTTP answers into text for messages. A status code gets its standard reason phrase. A body
 * is decoded with iconv from the charset its Content-Type declares, and the result is always
 * checked as UTF-8, with bad bytes swapped for kReplacement. body_text joins the pieces:
 * declared_charset, then convert when the charset is neither utf-8 nor utf8, then valid_utf8 in
 * every case. first_chars then cuts such text by code points rather than bytes.
 */
#include "integrations/http_text.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/http_client.hpp"

namespace pellomar::integrations {
namespace {

// Any code not in this table, such as 299 or a negative number, gets the default text.
const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values, which it does not accept.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a Content-Type value, lower case; empty when none.
std::string declared_charset(const std::string* content_type) {
  if (!content_type) return {};
  // The whole value is lowercased, so Charset= also matches. For text/html; Charset="ISO-8859-1";
  // x=y this gives iso-8859-1: the text after charset=, cut at the next semicolon, with quotes and
  // spaces stripped from both ends.
  const std::string v = lower(*content_type);
  auto at = v.find("charset=");
  if (at == std::string::npos) return {};
  std::string cs = v.substr(at + 8);
  cs = cs.substr(0, cs.find(';'));
  while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"')) cs.pop_back();
  while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"')) cs.erase(0, 1);
  return cs;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<std::string> convert(const std::string& from_charset, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", from_charset.c_str());
  // iconv_open fails for a charset iconv does not know, and the caller then treats the body as
  // UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(4096);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    // Whatever was converted before a stop is kept. On E2BIG the buffer was only full, so the loop
    // goes round again with an empty buffer from where the input stopped.
    out.append(buf.data(), buf.size() - o_left);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte the charset does not allow: replace it and go on.
      out += kReplacement;
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string status_with_reason(int status) { return std::to_string(status) + " " + reason_phrase(status); }

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte, or 0xF8 and above, gives 0 and is refused.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Refuse overlong forms, surrogates and code points past U+10FFFF.
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so the bytes after a bad lead byte are examined again on their
      // own.
      ++i;
    }
  }
  return out;
}

std::string body_text(const net::HttpResponse& response) {
  const std::string charset = declared_charset(response.header("Content-Type"));
  if (!charset.empty() && charset != "utf-8" && charset != "utf8")
    if (auto converted = convert(charset, response.body)) return valid_utf8(*converted);
  return valid_utf8(response.body);
}

// A code point is counted at each lead byte, and the continuation bytes after it are stepped over.
// For "aé b" and count 2, i goes to 1 and then to 3, so the result is "aé" and never half a
// character.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace pellomar::integrations
