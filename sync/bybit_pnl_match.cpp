#include "sync/bybit_pnl_match.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sync/record_fields.hpp"
#include "sync/time_gap.hpp"

namespace pellomar::sync {

namespace {

// The exits of the trades, by symbol in time order and by closing order.
// Exits of a still-open position take their records too, so those records
// are not counted in a neighbouring closed trade, but an open position
// keeps 0.
class ExitIndex {
 public:
  ExitIndex(const std::vector<RawTrade>& trades, const ExecOrders& orders) {
    for (std::size_t i = 0; i < trades.size(); ++i) {
      auto& list = exits_[trades[i].pair];
      for (const auto& f : trades[i].fills) {
        if (f.is_entry) continue;
        list.push_back({f.time, i, &f.side});
        auto order = orders.find(f.order_id);
        if (order != orders.end()) by_order_.try_emplace(trades[i].pair + '\0' + order->second, i);
      }
    }
    for (auto& [symbol, list] : exits_)
      std::stable_sort(list.begin(), list.end(), [](const Exit& a, const Exit& b) { return a.time < b.time; });
  }

  // The trade a record of `symbol` belongs to, if any.
  std::optional<std::size_t> trade_of(const nlohmann::json& record, const std::string& symbol) const {
    const std::string order = fields::text(record, "orderId", "");
    if (!order.empty()) {
      // Named: its own order's exit, or none in the history at hand.
      auto it = by_order_.find(symbol + '\0' + order);
      if (it != by_order_.end()) return it->second;
      return std::nullopt;
    }
    auto found = exits_.find(symbol);
    if (found == exits_.end()) return std::nullopt;
    return latest_exit(found->second, fields::integer_text(record, "createdTime"), upper_side(record));
  }

 private:
  struct Exit {
    std::int64_t time;
    std::size_t trade;
    const std::string* side;
  };

  static std::string upper_side(const nlohmann::json& record) {
    std::string side = fields::text(record, "side", "");
    for (auto& c : side)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return side;
  }

  // The latest exit of `side` (any, when empty) at or before `time`, within
  // the window.
  static std::optional<std::size_t> latest_exit(const std::vector<Exit>& list, std::int64_t time,
                                                const std::string& side) {
    auto it = std::upper_bound(list.begin(), list.end(), time, [](std::int64_t t, const Exit& e) { return t < e.time; });
    while (it != list.begin()) {
      --it;
      if (time_gap(it->time, time) > kBybitPnlWindowMs) break;
      if (side.empty() || *it->side == side) return it->trade;
    }
    return std::nullopt;
  }

  std::unordered_map<std::string, std::vector<Exit>> exits_;
  std::unordered_map<std::string, std::size_t> by_order_;  // symbol '\0' order id -> trade
};

}  // namespace

std::vector<std::size_t> match_bybit_pnl(std::vector<RawTrade>& trades, const std::vector<nlohmann::json>& closed,
                                         const ExecOrders& orders) {
  const ExitIndex index(trades, orders);
  std::vector<double> pnl(trades.size(), 0.0);
  std::unordered_set<std::string> with_records;
  std::vector<std::size_t> unmatched;
  for (std::size_t r = 0; r < closed.size(); ++r) {
    const auto& record = closed[r];
    const std::string symbol = fields::text(record, "symbol", "");
    if (symbol.empty()) continue;
    with_records.insert(symbol);
    const double profit = fields::decimal(record, "closedPnl");
    if (auto trade = index.trade_of(record, symbol)) pnl[*trade] += profit;
    else unmatched.push_back(r);
  }
  // A symbol without records keeps its trades' values.
  for (std::size_t i = 0; i < trades.size(); ++i)
    if (trades[i].exit_time != 0 && with_records.count(trades[i].pair)) trades[i].pnl = pnl[i];
  return unmatched;
}

}  // namespace pellomar::sync
