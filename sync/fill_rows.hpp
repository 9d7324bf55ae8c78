#pragma once
// The exchanges' executions in the compact form the aggregation walks. Each
// reply element is read once, as its page arrives, so the synchronisations
// need not keep a million JSON objects until the walk.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/trade_records.hpp"

namespace pellomar::sync {

enum class Venue { Binance, Bybit };

// One execution (or a Bybit funding payment) as read by the reading rules.
struct FillRow {
  std::int64_t time = 0;
  double price = 0;
  double qty = 0;    // as read, before rounding
  double value = 0;  // in quote currency
  double fee = 0;    // a funding payment's amount
  // What the exchange says the execution closed of an existing position:
  // Bybit's closedSize, rounded. Binance names only the profit it realised.
  double closed_qty = 0;
  bool closed_known = false;  // Bybit gave closedSize (an opening says "0")
  // Bybit positionIdx: 1 the long and 2 the short side of a hedge-mode
  // account, 0 one-way or not given.
  std::int32_t position_index = 0;
  double realised_pnl = 0;  // Binance realizedPnl; NaN when it is not given
  std::int64_t order_no = 0;  // Binance orderId
  std::uint32_t group = 0;
  std::uint32_t side = 0;     // index into the side texts
  std::uint32_t id_at = 0;    // Bybit execId: place and size in the text pool
  std::uint32_t id_size = 0;
  std::uint32_t order_at = 0;  // Bybit orderId: place and size in the text pool
  std::uint32_t order_size = 0;
  std::uint32_t fee_asset = 0;  // Binance: index of the fee's asset, 0 for the quote currency
  bool funding = false;  // Bybit funding payment
};

// Parts of executions that stored journal records already hold, by
// held_key(pair, order id, time): order ids are unique per symbol only.
struct HeldPart {
  double qty = 0;
  double closing = 0;  // of it, exit parts
};
using HeldParts = std::unordered_map<std::string, HeldPart>;

// Bybit: the order each execution belongs to, by execId.
using ExecOrders = std::unordered_map<std::string, std::string>;
std::string held_key(std::string_view pair, std::string_view order_id, std::int64_t time);

class FillRows {
 public:
  struct Group {
    std::string symbol;
    std::string position_side;  // Binance only
  };

  explicit FillRows(Venue venue) : venue_(venue) {}

  Venue venue() const { return venue_; }
  // Reads one reply element: a Binance userTrades element, or a Bybit
  // execution. Bybit executions that neither move the position nor pay
  // funding are left out.
  void add(const nlohmann::json& record);
  void reserve(std::size_t n) { rows_.reserve(n); }
  // A stored journal record's fill part, or (Bybit) funding event, read back
  // as an execution of `pair`; Binance: of `position_side` (empty: "BOTH").
  void add_stored(std::string_view pair, const RawFill& fill, std::string_view position_side = {});
  void add_stored_funding(std::string_view pair, const FundingEvent& event);
  // Appends the rows of `other` (of the same venue).
  void append(const FillRows& other);
  // Turns the rows from `first` on into the opposite order (a page listed
  // newest first).
  void reverse_from(std::size_t first);

  // Takes off each execution what `held` says stored records hold of it
  // (each held part once); an execution held whole is left out. The rest of
  // an execution whose closing part is held opens the next position.
  void release_held(HeldParts& held);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const std::vector<FillRow>& rows() const { return rows_; }
  std::vector<FillRow>& rows() { return rows_; }
  const std::vector<Group>& groups() const { return groups_; }
  const std::string& side_text(std::uint32_t i) const { return sides_[i]; }
  // The asset a Binance fee was paid in (`fee_asset` of a row, not 0).
  const std::string& fee_asset(std::uint32_t i) const { return assets_[i]; }
  // The order id a fill part made from `row` carries.
  std::string order_id(const FillRow& row) const;
  // Bybit: the exchange's order of each execution that names one.
  ExecOrders exec_orders() const;

 private:
  std::uint32_t group_of(std::string_view symbol, std::string_view position_side);
  std::uint32_t side_of(std::string_view raw);
  std::uint32_t asset_of(std::string_view asset, std::string_view symbol);

  Venue venue_;
  std::vector<FillRow> rows_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::uint32_t> group_index_;
  std::uint32_t last_group_ = 0;
  std::vector<std::string> sides_;  // upper-cased, "BUY", "SELL", rarely more
  std::string ids_;                 // Bybit execIds and orderIds, end to end
  std::vector<std::string> assets_{std::string()};  // fee assets other than the quote
};

// Whether a Bybit execution type moves the position like a trade.
bool is_bybit_fill_type(std::string_view exec_type);
// Whether it is none we know: such an execution closes what its closedSize
// says and opens nothing.
bool is_bybit_unknown_type(std::string_view exec_type);

}  // namespace pellomar::sync
