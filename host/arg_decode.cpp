/*
 * Builds the error texts of command dispatch and decodes a command's JSON argument object into a
 * list of typed values, one per ArgSpec in spec order. decode_args looks up each key, and
 * decode_one checks the JSON type against the spec's ArgType. The first failure stops decoding
 * with a message that wraps the reason with the key and the command name. Secret arguments are
 * filled from the caller's secrets map after their string passes the type check.
 */
#include "host/arg_decode.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace pellomar {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("command {} not found", short_text(command));
}

std::string no_state_text(std::string_view command) {
  return fmt::format("state not managed for field `state` on command `{}`", command);
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (top bits 10). For example,
// "é" is the bytes C3 A9: end steps past C3, the inner loop skips A9, and chars rises by one.
std::string short_text(std::string_view text) {
  // Cut on a character boundary, so the quote stays valid UTF-8.
  std::size_t end = 0, chars = 0;
  while (end < text.size() && chars < kQuotedChars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  // Text within the limit comes back whole, with no ellipsis.
  if (end == text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

std::string describe_json(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", value.dump());
    // The shortened string goes through a JSON dump, so it is quoted and its quotes and control
    // characters are escaped.
    case T::string: return fmt::format("string {}", nlohmann::json(short_text(value.get_ref<const std::string&>())).dump());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

namespace {

std::string wrong_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

}  // namespace

// Unsigned values above the i64 maximum are refused, so 9223372036854775808 gives "invalid value:
// integer `9223372036854775808`, expected i64". A float such as 1.0 fails as a wrong type, because
// it is neither an unsigned nor a signed integer.
Result<std::int64_t> decode_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Error{fmt::format("invalid value: integer `{}`, expected i64", u)};
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return Error{wrong_type(v, "i64")};
}

namespace {

// Returns the reason on failure, nothing on success.
std::optional<std::string> decode_one(const ArgSpec& arg, const nlohmann::json& v, std::string_view raw_args,
                                      ArgValue& out) {
  switch (arg.type) {
    case ArgType::Text:
      if (!v.is_string()) return wrong_type(v, "a string");
      out = v.get<std::string>();
      return std::nullopt;
    case ArgType::OptText:
      if (v.is_null()) {
        out = std::monostate{};
        return std::nullopt;
      }
      if (!v.is_string()) return wrong_type(v, "a string");
      out = v.get<std::string>();
      return std::nullopt;
    case ArgType::Secret:
    case ArgType::OptSecret:
      // The dispatcher has taken the text out (secrets); a string here is
      // its blanked stand-in.
      if (arg.type == ArgType::OptSecret && v.is_null()) {
        out = std::monostate{};
        return std::nullopt;
      }
      if (!v.is_string()) return wrong_type(v, "a string");
      out = platform::SecretText(v.get_ref<const std::string&>());
      return std::nullopt;
    case ArgType::F64:
      // Any JSON number is accepted here, integers included, and read as a double.
      if (!v.is_number()) return wrong_type(v, "f64");
      out = v.get<double>();
      return std::nullopt;
    case ArgType::F32:
      if (!v.is_number()) return wrong_type(v, "f32");
      out = static_cast<float>(v.get<double>());
      return std::nullopt;
    case ArgType::I64: {
      auto value = decode_i64(v);
      if (!value) return value.error();
      out = *value;
      return std::nullopt;
    }
    case ArgType::Bool:
      if (!v.is_boolean()) return wrong_type(v, "a boolean");
      out = v.get<bool>();
      return std::nullopt;
    case ArgType::CandleList: {
      if (!v.is_array()) return wrong_type(v, "a sequence");
      // With no decoder, the array itself is stored unchanged.
      if (!arg.decoder) {
        out = v;
        return std::nullopt;
      }
      // The decoder also gets the raw argument text, alongside the parsed array.
      auto decoded = arg.decoder(v, raw_args);
      if (!decoded) return decoded.error();
      out = std::move(decoded).value();
      return std::nullopt;
    }
  }
  // Reached only for an ArgType value that none of the cases above handles.
  return std::string("unsupported argument type");
}

}  // namespace

std::optional<Args> decode_args(const CommandSpec& spec, const nlohmann::json& object, std::string_view raw_args,
                                std::string& error, std::map<std::string, platform::SecretText>* secrets) {
  std::vector<ArgValue> values;
  values.reserve(spec.args.size());
  for (const auto& arg : spec.args) {
    const nlohmann::json* value = nullptr;
    // When the arguments are not an object, every key counts as absent: optional ones become empty
    // and the first required one fails.
    if (object.is_object()) {
      auto it = object.find(arg.key);
      if (it != object.end()) value = &*it;
    }
    ArgValue decoded;
    if (!value) {
      // Only OptText and OptSecret may be omitted; an omitted one decodes the same as null.
      if (arg.type != ArgType::OptText && arg.type != ArgType::OptSecret) {
        error = invalid_args_text(arg.key, spec.name, missing_key_text(spec.name, arg.key));
        return std::nullopt;
      }
      decoded = std::monostate{};
    } else if (auto reason = decode_one(arg, *value, raw_args, decoded)) {
      error = invalid_args_text(arg.key, spec.name, *reason);
      return std::nullopt;
    } else if (std::holds_alternative<platform::SecretText>(decoded) && secrets) {
      if (auto taken = secrets->find(arg.key); taken != secrets->end()) decoded = std::move(taken->second);
    }
    values.push_back(std::move(decoded));
  }
  // Values keep the order of spec.args, so callers read them by position.
  return Args(std::move(values));
}

}  // namespace pellomar
