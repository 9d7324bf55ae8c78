#pragma once
// Reads a command's arguments from the page's JSON object by the table's rules.
#include <optional>
#include <string>
#include <string_view>

#include "host/command.hpp"

namespace pellomar {

// Decodes every argument of `spec`, in order. On the first failure returns
// nothing and sets `error` to the rejection text.
std::optional<Args> decode_args(const CommandSpec& spec, const nlohmann::json& object, std::string_view raw_args,
                                std::string& error);

// The rejection texts of the command surface.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);
std::string no_state_text(std::string_view command);
// How the JSON reader names a value it did not expect.
std::string describe_json(const nlohmann::json& value);

}  // namespace pellomar
