#pragma once
// How this area writes HTTP answers into its messages: the status with its
// standard reason phrase, and the body as text.
#include <cstddef>
#include <string>
#include <string_view>

namespace pellomar::net {
struct HttpResponse;
}

namespace pellomar::integrations {

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_with_reason(int status);

// The body decoded by the charset its Content-Type declares (UTF-8 when it
// declares none or one we do not know), malformed bytes replaced by U+FFFD.
std::string body_text(const net::HttpResponse& response);

// `utf8` with invalid sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 `text`.
std::string first_chars(const std::string& text, std::size_t count);

}  // namespace pellomar::integrations
