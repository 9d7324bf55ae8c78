/*
 * Reads exchange ticker replies and chooses the coins a pass follows. Binance futures tickers are
 * filtered to USDT symbols without an underscore that reach the volume floor, then ordered by
 * volume, highest first. split_by_spot then divides the chosen symbols by whether the spot tickers
 * list them. The Binance parse is strict, rejecting the whole reply for one malformed entry, while
 * the Bybit reply is parsed and filtered in one lenient pass.
 */
#include "market/coin_selection.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/decimal_text.hpp"
#include "net/json_reply.hpp"

namespace pellomar::market {

using nlohmann::json;

namespace {

// The bare text "USDT" also passes, since only the last four characters are compared.
bool ends_with_usdt(std::string_view s) { return s.size() >= 4 && s.substr(s.size() - 4) == "USDT"; }

}  // namespace

std::optional<std::vector<BinanceTicker>> parse_binance_tickers(std::string_view body) {
  // An unreadable body becomes a discarded value and fails the array check.
  json list = net::read_json(body).value.value_or(json::value_t::discarded);
  if (!list.is_array()) return std::nullopt;
  std::vector<BinanceTicker> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    // A single malformed entry rejects the whole list rather than being skipped.
    if (!entry.is_object()) return std::nullopt;
    auto symbol = entry.find("symbol");
    auto volume = entry.find("quoteVolume");
    if (symbol == entry.end() || !symbol->is_string() || volume == entry.end() || !volume->is_string())
      return std::nullopt;
    out.push_back({symbol->get<std::string>(), volume->get<std::string>()});
  }
  return out;
}

std::vector<std::string> select_binance(const std::vector<BinanceTicker>& futures, double min_volume_usd) {
  std::vector<std::pair<double, const std::string*>> picked;
  for (const auto& t : futures) {
    if (!ends_with_usdt(t.symbol) || t.symbol.find('_') != std::string::npos) continue;
    // An unreadable volume counts as zero, so it passes only when the floor is zero or below.
    const double volume = decimal_or_zero(t.quote_volume);
    // These pointers refer to the strings in `futures` and are used only within this call.
    if (volume >= min_volume_usd) picked.emplace_back(volume, &t.symbol);
  }
  // The stable sort keeps the exchange's order among coins with equal volume.
  std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  out.reserve(picked.size());
  for (const auto& p : picked) out.push_back(*p.second);
  return out;
}

BinanceSplit split_by_spot(const std::vector<std::string>& selected, const std::vector<BinanceTicker>& spot) {
  std::unordered_set<std::string_view> on_spot;
  on_spot.reserve(spot.size());
  // These views point at the spot tickers' strings, which outlive this call's use of them.
  for (const auto& t : spot) on_spot.insert(t.symbol);
  BinanceSplit out;
  for (const auto& symbol : selected) {
    out.all.push_back(symbol);
    (on_spot.count(symbol) ? out.spot : out.futures).push_back(symbol);
  }
  return out;
}

std::optional<std::vector<std::string>> select_bybit(std::string_view body, double min_volume_usd) {
  json reply = net::read_json(body).value.value_or(json::value_t::discarded);
  // Only unreadable JSON gives nullopt; a readable reply of another shape gives an empty list.
  if (reply.is_discarded()) return std::nullopt;
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return out;
  auto list = result->find("list");
  if (list == result->end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto symbol = element.find("symbol");
    if (symbol == element.end() || !symbol->is_string()) continue;
    const auto& name = symbol->get_ref<const std::string&>();
    if (!ends_with_usdt(name)) continue;
    // A pre-market perpetual (its listing phase named) has no market to follow yet.
    auto phase = element.find("curPreListingPhase");
    if (phase != element.end() && phase->is_string() && !phase->get_ref<const std::string&>().empty()) continue;
    auto turnover = element.find("turnover24h");
    // A missing turnover counts as zero volume.
    const double volume = turnover != element.end() ? decimal_or_zero(&*turnover) : 0.0;
    // The reply's order is kept here, with no sorting by volume.
    if (volume >= min_volume_usd) out.push_back(name);
  }
  return out;
}

}  // namespace pellomar::market
