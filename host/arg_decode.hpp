#pragma once
// Reads a command's arguments from the page's JSON object by the table's rules.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/command.hpp"
#include "platform/result.hpp"

namespace pellomar {

// Decodes every argument of `spec`, in order. On the first failure returns
// nothing and sets `error` to the rejection text.
// `secrets` holds the Secret arguments' texts by key, taken out of the text
// before the JSON library read it; they are moved into the arguments.
std::optional<Args> decode_args(const CommandSpec& spec, const nlohmann::json& object, std::string_view raw_args,
                                std::string& error, std::map<std::string, platform::SecretText>* secrets = nullptr);

// The rejection texts of the command surface.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);
std::string no_state_text(std::string_view command);
// A value's text as a refusal quotes it: its first kQuotedChars characters,
// and "…" when cut, so a refusal never carries a large value back.
inline constexpr std::size_t kQuotedChars = 64;
std::string short_text(std::string_view text);
// How the JSON reader names a value it did not expect (a text by its short_text).
std::string describe_json(const nlohmann::json& value);
// A JSON integer as a signed 64-bit one; a larger one, or any other value, is
// refused with the reader's text.
Result<std::int64_t> decode_i64(const nlohmann::json& value);

}  // namespace pellomar
