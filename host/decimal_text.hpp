#pragma once
// The exchanges' decimal texts (prices, quantities, amounts, volumes), read
// one way by every reader of their replies, streams and account records.
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellomar {

// A plain decimal as both exchanges write one: an optional sign, digits with
// an optional fraction ("123", "-0.5", ".5", "2."), and an optional exponent
// ("1e-8", "2E+3"). Nothing else reads: no "inf" or "nan", no hexadecimal, no
// spaces, nothing after the number, and no value beyond a double's range
// either way ("1e999", "1e-999"); nullopt for those.
std::optional<double> read_plain_decimal(std::string_view text);
// The same, 0 for a text that is not a plain decimal.
double decimal_or_zero(std::string_view text);

// A JSON value holding such a text; 0 when it is missing, not a text (a JSON
// number included: the exchanges send these as text) or not a plain decimal.
double decimal_or_zero(const nlohmann::json* value);

}  // namespace pellomar
