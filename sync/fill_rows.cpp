#include "sync/fill_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "sync/aggregation.hpp"
#include "sync/record_fields.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;

// Executions that change the position as trades do. Leaving any out leaves a
// phantom position behind (a liquidation, auto-deleveraging, delivery at
// expiry, a block trade or a position moved between accounts).
constexpr std::array<std::string_view, 7> kBybitFillTypes = {"Trade",      "BustTrade",    "AdlTrade",    "Delivery",
                                                             "BlockTrade", "MovePosition", "FutureSpread"};
// Types that move no position: USDC session settlement.
constexpr std::array<std::string_view, 1> kBybitOtherTypes = {"Settle"};

// The members of `record` named in `keys`, in one pass over its members
// (null where missing). Exchange records hold a dozen or more members, and
// one pass costs far less than a lookup per field.
template <std::size_t N>
std::array<const json*, N> pick(const json& record, const std::array<std::string_view, N>& keys) {
  std::array<const json*, N> found{};
  if (!record.is_object()) return found;
  for (const auto& [name, value] : record.get_ref<const json::object_t&>())
    for (std::size_t i = 0; i < N; ++i)
      if (name.size() == keys[i].size() && name == keys[i]) {
        found[i] = &value;
        break;
      }
  return found;
}

constexpr std::array<std::string_view, 10> kBinanceKeys = {"symbol", "positionSide", "time", "price",      "qty",
                                                           "commission", "side",     "orderId", "realizedPnl",
                                                           "commissionAsset"};
constexpr std::array<std::string_view, 12> kBybitKeys = {"symbol",    "execType",  "execTime", "execPrice",
                                                         "execQty",   "execValue", "execFee",  "side",
                                                         "execId",    "closedSize", "positionIdx", "orderId"};

// Bybit sends positionIdx as a number; a text is read too.
std::int32_t position_index(const json* value) {
  std::int64_t index = 0;
  if (value && value->is_number_integer()) index = value->get<std::int64_t>();
  else index = fields::integer_text(value);
  return index == 1 || index == 2 ? static_cast<std::int32_t>(index) : 0;
}

}  // namespace

bool is_bybit_fill_type(std::string_view exec_type) {
  for (auto t : kBybitFillTypes)
    if (t == exec_type) return true;
  return false;
}

bool is_bybit_unknown_type(std::string_view exec_type) {
  if (exec_type == "Funding" || is_bybit_fill_type(exec_type)) return false;
  for (auto t : kBybitOtherTypes)
    if (t == exec_type) return false;
  return true;
}

std::string held_key(std::string_view pair, std::string_view order_id, std::int64_t time) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, time).ptr;
  std::string key;
  key.reserve(pair.size() + order_id.size() + 2 + static_cast<std::size_t>(end - digits));
  key.append(pair).append(1, '\0').append(order_id).append(1, '@').append(digits, end);
  return key;
}

std::uint32_t FillRows::group_of(std::string_view symbol, std::string_view position_side) {
  // Pages come symbol after symbol: mostly the group of the row before.
  if (!groups_.empty() && groups_[last_group_].symbol == symbol && groups_[last_group_].position_side == position_side)
    return last_group_;
  std::string key(symbol);
  key += '\0';
  key += position_side;
  auto [it, added] = group_index_.try_emplace(std::move(key), static_cast<std::uint32_t>(groups_.size()));
  if (added) groups_.push_back({std::string(symbol), std::string(position_side)});
  return last_group_ = it->second;
}

std::uint32_t FillRows::side_of(std::string_view raw) {
  for (std::uint32_t i = 0; i < sides_.size(); ++i) {
    const auto& s = sides_[i];
    if (s.size() != raw.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < raw.size() && same; ++k) {
      const char c = raw[k];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == s[k];
    }
    if (same) return i;
  }
  std::string up(raw);
  for (auto& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  sides_.push_back(std::move(up));
  return static_cast<std::uint32_t>(sides_.size() - 1);
}

std::uint32_t FillRows::asset_of(std::string_view asset, std::string_view symbol) {
  // The quote currency (the symbol's suffix, USDT for these contracts) needs
  // no price.
  if (asset.empty() || asset == "USDT" ||
      (symbol.size() > asset.size() && symbol.substr(symbol.size() - asset.size()) == asset))
    return 0;
  for (std::uint32_t i = 1; i < assets_.size(); ++i)
    if (assets_[i] == asset) return i;
  assets_.emplace_back(asset);
  return static_cast<std::uint32_t>(assets_.size() - 1);
}

void FillRows::add(const json& r) {
  FillRow row;
  if (venue_ == Venue::Binance) {
    const auto m = pick(r, kBinanceKeys);
    row.group = group_of(fields::text_view(m[0], "UNK"), fields::text_view(m[1], "BOTH"));
    row.time = fields::integer(m[2]);
    row.price = fields::decimal(m[3]);
    row.qty = fields::decimal(m[4]);
    row.value = row.qty * row.price;
    row.fee = fields::decimal(m[5]);
    row.side = side_of(fields::text_view(m[6], "BUY"));
    row.order_no = fields::integer(m[7]);
    // Missing is not zero: without it the walk cannot check a reversal.
    row.realised_pnl = m[8] && m[8]->is_string() ? fields::decimal(m[8]) : std::nan("");
    row.fee_asset = asset_of(fields::text_view(m[9], ""), fields::text_view(m[0], "UNK"));
  } else {
    const auto m = pick(r, kBybitKeys);
    const auto type = fields::text_view(m[1], "Trade");
    row.funding = type == "Funding";
    // A type we do not know moves the position by what it says it closed.
    const bool unknown = is_bybit_unknown_type(type);
    if (!row.funding && !unknown && !is_bybit_fill_type(type)) return;  // changes nothing
    row.group = group_of(fields::text_view(m[0], "UNK"), {});
    row.time = fields::integer_text(m[2]);
    row.fee = fields::decimal(m[6]);
    row.position_index = position_index(m[10]);
    // A funding payment's side, when given, is that of the position it was
    // charged on (which of the two, in hedge mode).
    row.side = side_of(fields::text_view(m[7], row.funding ? "" : "Buy"));
    if (!row.funding) {
      row.price = fields::decimal(m[3]);
      row.qty = fields::decimal(m[4]);
      row.value = fields::decimal(m[5]);
      const auto id = fields::text_view(m[8], "");
      row.id_at = static_cast<std::uint32_t>(ids_.size());
      row.id_size = static_cast<std::uint32_t>(id.size());
      ids_.append(id);
      const auto order = fields::text_view(m[11], "");
      row.order_at = static_cast<std::uint32_t>(ids_.size());
      row.order_size = static_cast<std::uint32_t>(order.size());
      ids_.append(order);
      row.closed_qty = round_qty(fields::decimal(m[9]));
      row.closed_known = m[9] && m[9]->is_string();
      if (unknown) {
        if (row.closed_qty <= 0) return;
        const double qty = round_qty(row.qty);
        if (qty > row.closed_qty) {
          row.value *= row.closed_qty / qty;
          row.fee *= row.closed_qty / qty;
          row.qty = row.closed_qty;
        }
      }
    }
  }
  rows_.push_back(row);
}

void FillRows::add_stored(std::string_view pair, const RawFill& fill, std::string_view position_side) {
  FillRow row;
  row.group = group_of(pair, venue_ != Venue::Binance ? "" : position_side.empty() ? "BOTH" : position_side);
  row.time = fill.time;
  row.price = fill.price;
  row.qty = fill.qty;
  row.value = fill.usd_value;
  row.fee = fill.commission;
  row.side = side_of(fill.side);
  if (venue_ == Venue::Binance) {
    row.order_no = fields::parse_integer_text(fill.order_id).value_or(0);
    row.realised_pnl = std::nan("");  // not stored: the walk's own view stands
  } else {
    row.id_at = static_cast<std::uint32_t>(ids_.size());
    row.id_size = static_cast<std::uint32_t>(fill.order_id.size());
    ids_.append(fill.order_id);
    row.closed_qty = fill.is_entry ? 0 : fill.qty;
    row.closed_known = true;
  }
  rows_.push_back(row);
}

void FillRows::add_stored_funding(std::string_view pair, const FundingEvent& event) {
  FillRow row;
  row.group = group_of(pair, {});
  row.time = event.time;
  row.fee = event.amount;
  row.funding = true;
  row.side = side_of("");
  rows_.push_back(row);
}

void FillRows::append(const FillRows& other) {
  rows_.reserve(rows_.size() + other.rows_.size());
  for (FillRow row : other.rows_) {
    const Group& g = other.groups_[row.group];
    row.group = group_of(g.symbol, g.position_side);
    row.side = side_of(other.sides_[row.side]);
    if (row.fee_asset) {
      const std::string& asset = other.assets_[row.fee_asset];
      auto it = std::find(assets_.begin() + 1, assets_.end(), asset);
      if (it == assets_.end()) it = assets_.insert(assets_.end(), asset);
      row.fee_asset = static_cast<std::uint32_t>(it - assets_.begin());
    }
    const auto id_at = static_cast<std::uint32_t>(ids_.size());
    ids_.append(other.ids_, row.id_at, row.id_size);
    row.id_at = id_at;
    const auto order_at = static_cast<std::uint32_t>(ids_.size());
    ids_.append(other.ids_, row.order_at, row.order_size);
    row.order_at = order_at;
    rows_.push_back(row);
  }
}

void FillRows::reverse_from(std::size_t first) {
  if (first < rows_.size()) std::reverse(rows_.begin() + static_cast<std::ptrdiff_t>(first), rows_.end());
}

std::string FillRows::order_id(const FillRow& row) const {
  if (venue_ == Venue::Binance) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, row.order_no).ptr);
  }
  return ids_.substr(row.id_at, row.id_size);
}

ExecOrders FillRows::exec_orders() const {
  ExecOrders out;
  if (venue_ != Venue::Bybit) return out;
  for (const auto& row : rows_)
    if (!row.funding && row.order_size && row.id_size)
      out.emplace(ids_.substr(row.id_at, row.id_size), ids_.substr(row.order_at, row.order_size));
  return out;
}

void FillRows::release_held(HeldParts& held) {
  if (held.empty()) return;
  std::size_t kept = 0;
  for (auto& row : rows_) {
    if (!row.funding) {
      auto it = held.find(held_key(groups_[row.group].symbol, order_id(row), row.time));
      if (it != held.end() && it->second.qty > kQtyEpsilon) {
        // Binance fills of one order at one instant share the key: each takes
        // what it can of the held quantity and leaves the rest to the next.
        HeldPart& part = it->second;
        const double q = round_qty(row.qty);
        const double taken = std::min(q, part.qty);
        const double closing = std::min(taken, part.closing);
        part.qty = round_qty(part.qty - taken);
        part.closing = round_qty(part.closing - closing);
        const double rest = round_qty(q - taken);
        if (rest <= kQtyEpsilon) continue;
        const double share = rest / q;
        row.value *= share;
        row.fee *= share;
        row.closed_qty = std::max(0.0, round_qty(row.closed_qty - closing));
        // One execution closes one position at most: what the stored record
        // closed was all of it, and the rest surely opens the next one.
        if (closing > kQtyEpsilon) row.realised_pnl = std::nan("");
        row.qty = rest;
      }
    }
    rows_[kept++] = row;
  }
  rows_.resize(kept);
}

}  // namespace pellomar::sync
