#include "sync/aggregation.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "sync/binance_walk_rules.hpp"
#include "sync/bybit_walk_rules.hpp"
#include "sync/fill_walk.hpp"

namespace pellomar::sync {

double round_qty(double qty) { return std::round(qty * 100'000'000.0) / 100'000'000.0; }

namespace {

// Lays the rows out group after group (in order of first appearance, which
// is not part of the contract), each group in input order; answers where
// each group begins, and where the last ends. The synchronisations append
// symbol after symbol, so mostly they already are.
std::vector<std::size_t> lay_out_groups(FillRows& rows) {
  auto& list = rows.rows();
  const auto groups = rows.groups().size();
  std::vector<std::size_t> begin(groups + 1, 0);
  bool grouped = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ++begin[list[i].group + 1];
    if (i && list[i].group < list[i - 1].group) grouped = false;
  }
  for (std::size_t g = 0; g < groups; ++g) begin[g + 1] += begin[g];
  if (!grouped) {
    std::vector<FillRow> laid(list.size());
    std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
    for (const auto& row : list) laid[next[row.group]++] = row;
    list = std::move(laid);
  }
  return begin;
}

std::vector<RawTrade> aggregate_json(Venue venue, const std::vector<nlohmann::json>& records) {
  FillRows rows(venue);
  rows.reserve(records.size());
  for (const auto& r : records) rows.add(r);
  return aggregate(std::move(rows));
}

}  // namespace

std::vector<RawTrade> aggregate(FillRows rows, std::vector<DroppedFills>* dropped, const OpenPositions* open_now) {
  const auto begin = lay_out_groups(rows);
  auto& list = rows.rows();
  const auto& groups = rows.groups();
  const auto rules = rows.venue() == Venue::Binance ? binance_walk_rules(open_now) : bybit_walk_rules();
  std::vector<RawTrade> out;
  FillWalk walk(rows, *rules, out, dropped);
  for (std::size_t g = 0; g < groups.size(); ++g)
    walk.walk(groups[g], list.begin() + static_cast<std::ptrdiff_t>(begin[g]),
              list.begin() + static_cast<std::ptrdiff_t>(begin[g + 1]));
  return out;
}

std::vector<RawTrade> agg_binance(const std::vector<nlohmann::json>& fills) {
  return aggregate_json(Venue::Binance, fills);
}

std::vector<RawTrade> agg_bybit(const std::vector<nlohmann::json>& executions) {
  return aggregate_json(Venue::Bybit, executions);
}

}  // namespace pellomar::sync
