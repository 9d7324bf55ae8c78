#pragma once
// Reads the string literals of a JSON text without the JSON library, so that a
// password or secret never passes through the library's scratch buffers
// (they are freed without being wiped). The library then reads a copy in
// which those literals are blanked to "".
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_memory.hpp"

namespace pellomar {

// The code unit of a "\uXXXX" escape at `i` of `t`, or -1 when there is none.
long json_escape_unit(std::string_view t, std::size_t i);

// The text of one JSON string literal (quotes included), decoded; empty when
// it is not a valid literal (bad escape, control character, lone surrogate,
// malformed UTF-8).
std::optional<platform::SecretText> decode_json_string(std::string_view literal);

// Whether the string value found at `depth` (1 for a member of the top-level
// object, more below it) under the top-level member `top_key` is blanked.
using BlankRule = std::function<bool(std::size_t depth, std::string_view top_key)>;
// Receives each blanked value, decoded.
using BlankedValue = std::function<void(std::string_view top_key, platform::SecretText value)>;

// A copy of `text` with the string values the rule picks replaced by "".
// Keys and everything else are copied as they are; the copy is valid JSON
// exactly when the text is (a picked literal that is not valid becomes one
// that no reader accepts).
std::string blank_strings(std::string_view text, const BlankRule& rule, const BlankedValue& taken = {});

}  // namespace pellomar
