#pragma once
// Reading JSON that came from outside (an exchange's reply, a stored file).
// nlohmann::json builds, copies, compares, hashes and writes a document by
// recursion, one stack frame a level: a reply of tens of thousands of nested
// brackets would end the program on any of those walks. The nesting is
// therefore counted before a document is built, and a deeper text refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellomar::net {

// Far more than any exchange's reply or our own files nest (they nest 4 or 5).
inline constexpr std::size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text` (brackets inside
// strings do not count); counting stops at the first level past `limit`.
std::size_t json_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

enum class JsonRefusal { none, not_json, too_deep };

struct JsonRead {
  std::optional<nlohmann::json> value;
  JsonRefusal refusal = JsonRefusal::none;  // why there is no value
};

// The text as one JSON value, or why not.
JsonRead read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same with the key order kept as written (files the program rewrites);
// empty for either refusal.
std::optional<nlohmann::ordered_json> read_ordered_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// "вложенность JSON глубже 64 уровней", for error texts.
std::string too_deep_text(std::size_t max_depth = kMaxJsonDepth);

}  // namespace pellomar::net
