/*
 * Scans the raw text's bracket nesting first and hands only text that passes to nlohmann's
 * non-throwing parse, whose discarded result marks text that is not JSON. read_json reports which
 * of the two checks refused, while read_ordered_json only comes back empty.
 */
#include "net/json_reply.hpp"

#include <fmt/format.h>

namespace pellomar::net {

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Brackets count as they open, so "[{\"a\":[1]}]" reaches 3.
      if (++depth > deepest) deepest = depth;
      // Stopping here spares the rest of a huge text, since the caller only compares the result
      // with the limit.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer with nothing open is ignored instead of going below zero, and the parser rejects
      // such text afterwards.
      --depth;
    }
  }
  return deepest;
}

JsonRead read_json(std::string_view text, std::size_t max_depth) {
  // Depth is checked before the parse, so a text that is both too deep and malformed reports
  // too_deep.
  if (json_depth(text, max_depth) > max_depth) return {std::nullopt, JsonRefusal::too_deep};
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return {std::nullopt, JsonRefusal::not_json};
  return {std::move(value), JsonRefusal::none};
}

std::optional<nlohmann::ordered_json> read_ordered_json(std::string_view text, std::size_t max_depth) {
  if (json_depth(text, max_depth) > max_depth) return std::nullopt;
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string too_deep_text(std::size_t max_depth) {
  return fmt::format("вложенность JSON глубже {} уровней", max_depth);
}

}  // namespace pellomar::net
