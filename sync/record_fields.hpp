#pragma once
// The reading rules for fields of the exchanges' account records (Binance
// userTrades and income rows, Bybit executions and closed-PnL records): a
// missing or malformed field takes its default, nothing throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellomar::sync {

// Reading rules for the exchanges' record fields.
namespace fields {

// A string field as it is; `fallback` when missing or not a string.
std::string text(const nlohmann::json& record, std::string_view key, std::string_view fallback);
// The same, viewing the record's own text (valid while the record is).
std::string_view text_view(const nlohmann::json& record, std::string_view key, std::string_view fallback);
// A decimal number carried as a string ("12.5", "-1e-3"); 0 when missing, not
// a string or not a plain decimal (host/decimal_text.hpp).
double decimal(const nlohmann::json& record, std::string_view key);
// A signed 64-bit integer, written as a JSON integer or as decimal digits in
// a string ("+12", "-3"); 0 otherwise. integer_text reads the same.
std::int64_t integer(const nlohmann::json& record, std::string_view key);
std::int64_t integer_text(const nlohmann::json& record, std::string_view key);
// The same, nullopt where there is none.
std::optional<std::int64_t> whole_number(const nlohmann::json& record, std::string_view key);

// The same rules for a member already found (null: missing).
std::string_view text_view(const nlohmann::json* value, std::string_view fallback);
double decimal(const nlohmann::json* value);
std::int64_t integer(const nlohmann::json* value);
std::int64_t integer_text(const nlohmann::json* value);
std::optional<std::int64_t> whole_number(const nlohmann::json* value);

// The parser behind integer_text(); nullopt for bad text.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace fields

}  // namespace pellomar::sync
