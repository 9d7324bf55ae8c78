#pragma once
// Fill-to-trade aggregation: turns an exchange's execution history into the
// journal's round-trip trades, then attaches what the fills do not carry
// (Binance funding income, Bybit closed profit and loss).
//
// Inputs are the exchanges' reply elements as they arrived. Nothing here can
// fail: a missing or malformed field takes its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/trade_records.hpp"

namespace pellomar::sync {

// Every comparison of quantities allows this much.
inline constexpr double kQtyEpsilon = 1e-8;

// Reading rules for the exchanges' record fields.
namespace fields {

// A string field as it is; `fallback` when missing or not a string.
std::string text(const nlohmann::json& record, std::string_view key, std::string_view fallback);
// The same, viewing the record's own text (valid while the record is).
std::string_view text_view(const nlohmann::json& record, std::string_view key, std::string_view fallback);
// A decimal number carried as a string ("12.5", "-1e-3"); 0 when missing, not
// a string, not plain decimal syntax ("nan", "inf", hex floats) or not finite.
double decimal(const nlohmann::json& record, std::string_view key);
// A JSON integer within the signed 64-bit range; 0 otherwise.
std::int64_t integer(const nlohmann::json& record, std::string_view key);
// A signed 64-bit integer carried as a string ("+12", "-3"); 0 otherwise.
std::int64_t integer_text(const nlohmann::json& record, std::string_view key);

// The same rules for a member already found (null: missing).
std::string_view text_view(const nlohmann::json* value, std::string_view fallback);
double decimal(const nlohmann::json* value);
std::int64_t integer(const nlohmann::json* value);
std::int64_t integer_text(const nlohmann::json* value);

// The parsers behind decimal() and integer_text(); nullopt for bad text.
std::optional<double> parse_decimal(std::string_view text);
std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace fields

// The quantity rounded to eight decimal places, halves away from zero.
double round_qty(double qty);

// Binance USD-M account fills (userTrades elements), grouped by symbol and
// position side.
std::vector<RawTrade> agg_binance(const std::vector<nlohmann::json>& fills);

// Bybit linear executions, grouped by symbol. Trades, liquidations and
// auto-deleveraging executions are fills; funding executions are attached to
// the trade they fall into.
std::vector<RawTrade> agg_bybit(const std::vector<nlohmann::json>& executions);

// Whether a Bybit execution type moves the position.
bool is_bybit_fill_type(std::string_view exec_type);

// Attaches funding-fee income rows to the trades of their symbol whose
// entry..exit range holds them (both ends included).
void match_binance_funding(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& income);

// Sets each closed trade's profit from Bybit's closed-PnL records. Bybit
// writes one record per closing order, so a record belongs to the exit part
// nearest to it in time (within 1,000 ms) and is counted once.
void match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed);

}  // namespace pellomar::sync
