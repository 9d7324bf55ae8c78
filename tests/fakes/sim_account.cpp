/*
 * Builds a simulated futures account from a seed: a trader on a few symbols, one-way or hedged,
 * with fees, liquidations, ADL and funding. The constructor runs the whole simulation. generate
 * takes the slots in time order, act chooses each action, and fill books it, writing
 * exchange-shaped rows for the venue and ledger Entries tied to RoundTrip indices. serve replays
 * the rows of a time window into a FakeAccount, with positions as of the window's end. round_trips
 * rebuilds, from the ledger, what should be reported at a given instant.
 */
#include "fakes/sim_account.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pellomar::test::sim {
namespace {

using nlohmann::json;

constexpr std::int64_t kSimMinute = 60'000;
constexpr std::int64_t kSimHour = 60 * kSimMinute;
constexpr std::int64_t kSimFundingEvery = 8 * kSimHour;

double sim_round8(double v) { return std::round(v * 1e8) / 1e8; }
// Values that round to zero are printed as 0.0, so a negative value too small to keep never comes
// out as "-0.00000000".
std::string sim_dec(double v) { return fmt::format("{:.8f}", sim_round8(v) == 0 ? 0.0 : sim_round8(v)); }
// Shortest form with six significant digits: 0.75 gives "0.75" and 100 gives "100".
std::string sim_num(double v) { return fmt::format("{:g}", v); }

}  // namespace

// One position the trader holds: a one-way symbol, or one side of a
// hedge-mode symbol.
struct Account::Slot {
  std::string symbol;
  int fixed = 0;  // hedge mode: 1 the long side, -1 the short; 0 one-way
  // Signed quantity: positive is long, negative is short. In a hedge slot it keeps the sign of
  // fixed.
  double net = 0;
  double cost = 0;       // entry value still open
  double open_fees = 0;  // entry fees of the quantity still open (Bybit's closed PnL takes its share)
  // Index into trips_ of the round trip now open on this slot, or -1 when the slot is flat.
  long trip = -1;
  bool reenter = false;  // a break-even close just happened: re-enter at its price
  double reenter_price = 0;
  // Time of the slot's next action; generate always acts on the slot with the smallest value.
  std::int64_t next_time = 0;
  std::vector<std::pair<std::int64_t, double>> history;  // net after each fill
};

std::uint64_t Account::next() {
  // splitmix64: small, and the same sequence on every platform.
  std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The seed is scrambled into the starting state, so neighbouring seeds start the sequence far
// apart.
Account::Account(const Options& options) : o_(options), rng_(options.seed * 0x2545F4914F6CDD1DULL + 17) {
  generate();
}

Account::~Account() = default;

void Account::step_price(const std::string& symbol) {
  double& p = prices_[symbol];
  // The price moves by a random step in multiples of 0.5 and is held at 20 or more.
  p = std::max(20.0, p + (below(21) - 10) * 0.5);
}

void Account::generate() {
  static const char* kSymbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
  hedge_ = below(3) == 0;
  // A non-negative o_.hedge overrides the random choice: 1 gives hedge mode, any other value gives
  // one-way.
  if (o_.hedge >= 0) hedge_ = o_.hedge == 1;
  const int symbols = 1 + below(3);
  for (int i = 0; i < symbols; ++i) {
    symbols_.push_back(kSymbols[i]);
    prices_[kSymbols[i]] = 80 + below(40);
    // A hedge symbol gets two slots, one long and one short, and a one-way symbol gets one; owned_
    // holds them and slots_ points to them.
    for (int side : hedge_ ? std::vector<int>{1, -1} : std::vector<int>{0}) {
      auto slot = std::make_unique<Slot>();
      slot->symbol = kSymbols[i];
      slot->fixed = side;
      slot->next_time = o_.start + below(48) * kSimHour + below(3'600'000);
      slots_.push_back(slot.get());
      owned_.push_back(std::move(slot));
    }
  }
  // Busy accounts trade every few hours, quiet ones every few days.
  const std::int64_t mean_gap = (2 + below(40)) * kSimHour;
  // The first funding instant strictly after the start: with start at 3h it is 8h, and with start
  // at exactly 8h it is 16h.
  std::int64_t funding = (o_.start / kSimFundingEvery + 1) * kSimFundingEvery;
  for (;;) {
    Slot* slot = *std::min_element(slots_.begin(), slots_.end(),
                                   [](const Slot* a, const Slot* b) { return a->next_time < b->next_time; });
    const std::int64_t t = slot->next_time;
    // Funding instants up to the next action are booked first, so fund sees the positions as they
    // stood at each instant.
    while (funding <= std::min(t, o_.end)) {
      fund(funding);
      funding += kSimFundingEvery;
    }
    // The run ends when the earliest pending action falls within the last minute before o_.end;
    // funding up to o_.end was already booked above.
    if (t > o_.end - kSimMinute) break;
    // No trade within a second of a funding instant: which side of it a fill
    // lies on is the exchange's to say.
    const std::int64_t since = t % kSimFundingEvery;
    // Example: t at 16h + 1500 ms lies 1500 ms after a funding instant, so the action moves to 16h
    // + 6500 ms. The minute up to o_.quiet is kept free of trades in the same way.
    if (since < 2000 || since > kSimFundingEvery - 2000 || (t > o_.quiet - kSimMinute && t <= o_.quiet)) {
      slot->next_time += 5000;
      continue;
    }
    act(*slot, t);
    // A re-entry follows within about a minute of the break-even close; other actions wait a
    // random gap scaled from mean_gap.
    if (slot->reenter) slot->next_time = t + 1000 + below(60'000);
    else slot->next_time = t + 1 + static_cast<std::int64_t>(uniform() * 2 * static_cast<double>(mean_gap));
  }
  // A stable sort keeps rows with equal times in the order they were written, such as a fill and
  // the income rows it produces.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
}

// The trader's next action on one slot.
void Account::act(Slot& s, std::int64_t time) {
  step_price(s.symbol);
  double price = prices_[s.symbol];
  const double open = std::fabs(s.net);
  // Tolerance of 1e-12 so that rounding dust left by quarter steps counts as flat.
  const int sign = s.net > 1e-12 ? 1 : s.net < -1e-12 ? -1 : 0;
  const double qty = (1 + below(8)) * 0.25;
  if (s.reenter) {
    s.reenter = false;
    const int dir = s.fixed ? s.fixed : (below(2) ? 1 : -1);
    fill(s, time, dir, qty, s.reenter_price, "Trade");
    return;
  }
  if (sign == 0) {
    fill(s, time, s.fixed ? s.fixed : (below(2) ? 1 : -1), qty, price, "Trade");
    return;
  }
  // Bands of the roll: adds, partial reduce, full close, break-even, flip, liquidation, ADL,
  // spread, and else adds. A hedge slot fails the flip test, so its rolls from 74 to 85 fall into
  // the liquidation band, and on Binance rolls from 95 to 97 fall to the final add.
  const int roll = below(100);
  if (roll < 22) {
    fill(s, time, sign, qty, price, "Trade");  // adds
  } else if (roll < 42) {
    // Reduces by a part, as round a share as traders use.
    const double part = std::max(0.25, std::floor(open / 2 / 0.25) * 0.25);
    fill(s, time, -sign, std::min(part, open), price, "Trade");
  } else if (roll < 60) {
    fill(s, time, -sign, open, price, "Trade");
  } else if (roll < 74) {
    // Break-even: closed at the average entry, when that is a price.
    const double avg = s.cost / open;
    // The price snaps to the average entry only when that is a multiple of 0.5: a cost of 205 on 2
    // open gives 102.5. Otherwise the market price stays.
    if (std::fabs(avg * 2 - std::round(avg * 2)) < 1e-9) price = std::round(avg * 2) / 2;
    fill(s, time, -sign, open, price, "Trade");
    if (below(3)) {
      s.reenter = true;
      s.reenter_price = price;
    }
  } else if (roll < 86 && !s.fixed) {
    // One order closes the position and opens the other side with qty; fill splits it into a
    // closing part and an opening part.
    fill(s, time, -sign, open + qty, price, "Trade");  // flips in one order
  } else if (roll < 91) {
    fill(s, time, -sign, open, price, o_.venue == Venue::Binance ? "Liquidation" : "BustTrade");
  } else if (roll < 95) {
    fill(s, time, -sign, open, price, "AdlTrade");
  } else if (roll < 98 && o_.venue == Venue::Bybit) {
    fill(s, time, -sign, open, price, "FutureSpread");
  } else {
    fill(s, time, sign, qty, price, "Trade");
  }
}

// One order of `qty` in direction `direction`, filled in one to three parts.
void Account::fill(Slot& s, std::int64_t time, int direction, double qty, double price, const std::string& type) {
  const bool binance = o_.venue == Venue::Binance;
  const std::string order = std::to_string(next_order_++);
  const bool adl = type == "AdlTrade";
  const bool liquidation = type == "Liquidation" || type == "BustTrade";
  // ADL fills pay no fee, liquidations pay 0.0005, and other fills pay 0.0002 or 0.0004.
  const double rate = adl ? 0 : liquidation ? 0.0005 : below(2) ? 0.0002 : 0.0004;
  const bool bnb = binance && !adl && below(3) == 0;
  // Parts: quarters of the order, at one millisecond or a few apart.
  std::vector<double> parts;
  double left = qty;
  const int pieces = 1 + below(3);
  // Example: qty 1.5 with three pieces; a draw of 0.4 takes floor(0.6/0.25)*0.25 = 0.5, a draw of
  // 0.9 on the remaining 1.0 takes 0.75, and 0.25 is left for the last part. A part that would
  // take all the rest ends the split.
  for (int i = 0; i < pieces - 1 && left > 0.25 + 1e-9; ++i) {
    const double q = std::max(0.25, std::floor(left * uniform() / 0.25) * 0.25);
    if (q >= left - 1e-9) break;
    parts.push_back(q);
    left -= q;
  }
  parts.push_back(left);
  std::int64_t t = time;
  double order_closed = 0, order_value = 0, order_pnl = 0, order_entry_value = 0;
  long order_trip = -1;
  std::int64_t last_time = time;
  for (double q : parts) {
    const double fee_usdt = sim_round8(q * price * rate);
    double fee = fee_usdt;
    std::string fee_text = sim_dec(fee_usdt), asset = "USDT";
    if (bnb) {
      const double bnb_price = 600 + (t / kSimMinute) % 50;
      const double in_bnb = sim_round8(fee_usdt / bnb_price);
      fee_text = sim_dec(in_bnb);
      asset = "BNB";
      // fee is the USDT value of the rounded BNB amount, and the kline row lets the program price
      // BNB at that minute.
      fee = in_bnb * bnb_price;
      rows_.push_back({t, "kline", json{{"symbol", "BNBUSDT"}, {"open_time", t / kSimMinute * kSimMinute},
                                        {"price", sim_num(bnb_price)}}});
    }
    const std::int64_t id = next_id_++;
    double rest = q, realised = 0, closed = 0;
    const int sign = s.net > 1e-12 ? 1 : s.net < -1e-12 ? -1 : 0;
    // The fill opposes the position, so it first closes up to the open size at the average entry,
    // and realised has the sign of the position.
    if (sign == -direction) {
      closed = std::min(rest, std::fabs(s.net));
      const double avg = s.cost / std::fabs(s.net);
      realised = sign * (price - avg) * closed;
      const double share = closed / q;
      // The entry fees of the closed quantity leave the slot in proportion, and order_pnl
      // subtracts them along with this part's share of the exit fee, as Bybit's closed PnL does.
      const double entry_fee_share = s.open_fees * closed / std::fabs(s.net);
      Entry e{static_cast<std::size_t>(s.trip), t, true, {binance ? order : fmt::format("e{}", id), t, closed, false}};
      e.realised = realised;
      e.fee = fee * share;
      trips_[e.trip].parts.push_back(e.part);
      ledger_.push_back(e);
      order_closed += closed;
      order_value += closed * price;
      order_entry_value += avg * closed;
      order_pnl += realised - fee * share - entry_fee_share;
      order_trip = s.trip;
      s.open_fees -= entry_fee_share;
      s.cost -= avg * closed;
      s.net += direction * closed;
      rest -= closed;
      // Once the position is flat, its trip ends at this part's time and any rest opens a new
      // trip: selling 1.75 against a long of 1 closes 1 and opens a SHORT of 0.75.
      if (std::fabs(s.net) < 1e-9) {
        s.net = 0;
        s.cost = 0;
        s.open_fees = 0;
        trips_[s.trip].exit_time = t;
        s.trip = -1;
      }
    }
    if (rest > 1e-9) {
      if (s.trip < 0) {
        RoundTrip trip;
        trip.symbol = s.symbol;
        trip.side = direction == 1 ? "LONG" : "SHORT";
        trip.entry_time = t;
        trips_.push_back(trip);
        s.trip = static_cast<long>(trips_.size() - 1);
      }
      // The part's fee is split between closing and opening by quantity, here rest/q.
      const double share = rest / q;
      Entry e{static_cast<std::size_t>(s.trip), t, true, {binance ? order : fmt::format("e{}", id), t, rest, true}};
      e.fee = fee * share;
      trips_[e.trip].parts.push_back(e.part);
      ledger_.push_back(e);
      s.open_fees += fee * share;
      s.cost += rest * price;
      s.net += direction * rest;
    }
    s.history.emplace_back(t, s.net);
    const std::string side = binance ? (direction == 1 ? "BUY" : "SELL") : (direction == 1 ? "Buy" : "Sell");
    if (binance) {
      const std::string position_side = s.fixed == 1 ? "LONG" : s.fixed == -1 ? "SHORT" : "BOTH";
      rows_.push_back({t, "fill", json{{"symbol", s.symbol}, {"id", id}, {"orderId", std::stoll(order)},
                                       {"side", side}, {"price", sim_num(price)}, {"qty", sim_num(q)},
                                       {"realizedPnl", sim_dec(realised)}, {"marginAsset", "USDT"},
                                       {"quoteQty", sim_dec(q * price)}, {"commission", fee_text},
                                       {"commissionAsset", asset}, {"time", t}, {"positionSide", position_side},
                                       {"buyer", direction == 1}, {"maker", false}}});
      auto income = [&](const char* kind, const std::string& amount, const std::string& coin) {
        rows_.push_back({t, "income", json{{"symbol", s.symbol}, {"incomeType", kind}, {"income", amount},
                                           {"asset", coin}, {"info", kind}, {"time", t},
                                           {"tranId", 900'000'000 + next_id_++}, {"tradeId", std::to_string(id)}}});
      };
      // A REALIZED_PNL row appears only when the amount is nonzero after rounding; commission is
      // negative and in the fee's asset.
      if (sim_round8(realised) != 0) income("REALIZED_PNL", sim_dec(realised), "USDT");
      if (fee_usdt != 0) income("COMMISSION", "-" + fee_text, asset);
    } else {
      rows_.push_back({t, "exec", json{{"symbol", s.symbol}, {"orderId", order}, {"orderLinkId", ""},
                                       {"side", side}, {"orderPrice", sim_num(price)}, {"orderQty", sim_num(qty)},
                                       {"leavesQty", "0"}, {"orderType", "Market"}, {"execFee", sim_dec(fee)},
                                       {"execId", fmt::format("e{}", id)}, {"execPrice", sim_num(price)},
                                       {"execQty", sim_num(q)}, {"execType", type}, {"execValue", sim_dec(q * price)},
                                       {"execTime", std::to_string(t)}, {"feeCurrency", "USDT"},
                                       {"isMaker", false}, {"feeRate", sim_dec(rate)}, {"markPrice", sim_num(price)},
                                       {"closedSize", sim_num(closed)}, {"seq", id},
                                       {"positionIdx", s.fixed == 1 ? 1 : s.fixed == -1 ? 2 : 0}}});
    }
    log_.push_back(fmt::format("{} {} {}{} {} {} @{} fee {} realised {} net {}", t, s.symbol,
                               s.fixed == 1 ? "L " : s.fixed == -1 ? "S " : "", type, side, sim_num(q), sim_num(price),
                               fee_text + (bnb ? " BNB" : ""), sim_dec(realised), sim_num(s.net)));
    last_time = t;
    // Either the next part shares this millisecond or it comes 1 to 40 ms later, so equal fill
    // times occur.
    if (below(2)) t += 1 + below(40);  // otherwise the next part shares the millisecond
  }
  if (liquidation && binance && order_trip >= 0) {
    // The clearance fee of a liquidation, booked as income of its own.
    const double clearance = sim_round8(order_value * 0.005);
    Entry e{static_cast<std::size_t>(order_trip), last_time, false, {}};
    e.fee = clearance;
    ledger_.push_back(e);
    rows_.push_back({last_time, "income", json{{"symbol", s.symbol}, {"incomeType", "INSURANCE_CLEAR"},
                                               {"income", sim_dec(-clearance)}, {"asset", "USDT"}, {"info", ""},
                                               {"time", last_time}, {"tranId", 900'000'000 + next_id_++},
                                               {"tradeId", ""}}});
    log_.push_back(fmt::format("{} {} INSURANCE_CLEAR -{}", last_time, s.symbol, sim_dec(clearance)));
  }
  if (!binance && order_closed > 0) {
    // Bybit writes the order's closed PnL a few seconds after it.
    const std::int64_t created = last_time + below(3000);
    Entry e{static_cast<std::size_t>(order_trip), created, false, {}};
    e.pnl = sim_round8(order_pnl);
    ledger_.push_back(e);
    rows_.push_back({created, "closed", json{{"symbol", s.symbol}, {"orderId", order},
                                             {"side", direction == 1 ? "Buy" : "Sell"}, {"qty", sim_num(qty)},
                                             {"orderPrice", sim_num(price)}, {"orderType", "Market"},
                                             {"execType", type}, {"closedSize", sim_num(order_closed)},
                                             {"cumEntryValue", sim_dec(order_entry_value)},
                                             {"avgEntryPrice", sim_dec(order_entry_value / order_closed)},
                                             {"cumExitValue", sim_dec(order_value)},
                                             {"avgExitPrice", sim_dec(order_value / order_closed)},
                                             {"closedPnl", sim_dec(order_pnl)}, {"fillCount", "1"}, {"leverage", "10"},
                                             {"createdTime", std::to_string(created)},
                                             {"updatedTime", std::to_string(created)}}});
  }
}

// Funding at `instant` for every open position.
void Account::fund(std::int64_t instant) {
  for (const auto& symbol : symbols_) {
    // A rate of zero writes the Binance rate row but books no payments.
    const double rate = (below(9) - 3) * 0.0001;
    const double mark = prices_[symbol];
    const std::int64_t at = instant + below(3);  // one instant per symbol
    if (o_.venue == Venue::Binance)
      rows_.push_back({instant, "rate", json{{"symbol", symbol}, {"fundingTime", instant}, {"fundingRate", sim_dec(rate)}}});
    for (Slot* s : slots_) {
      if (s->symbol != symbol || s->trip < 0 || rate == 0) continue;
      const int sign = s->net > 0 ? 1 : -1;
      const double size = std::fabs(s->net);
      // Positive paid means the holder pays: a long at a positive rate, or a short at a negative
      // one.
      const double paid = sim_round8(sign * size * mark * rate);  // a long pays a positive rate
      if (paid == 0) continue;
      Entry e{static_cast<std::size_t>(s->trip), instant, false, {}};
      // Binance books a hedge account's long and short rows of one instant
      // some milliseconds apart, in either order.
      const std::int64_t row_at = o_.venue == Venue::Binance && hedge_ ? instant + below(21) : at;
      if (o_.venue == Venue::Binance) {
        // Binance income is signed from the account's side and Bybit's execFee from the fee's
        // side, so Entry.funding takes the sign of each venue's row.
        e.funding = -paid;
        rows_.push_back({row_at, "income", json{{"symbol", symbol}, {"incomeType", "FUNDING_FEE"},
                                                {"income", sim_dec(-paid)}, {"asset", "USDT"}, {"info", "FUNDING_FEE"},
                                                {"time", row_at}, {"tranId", 900'000'000 + next_id_++}, {"tradeId", ""}}});
      } else {
        e.funding = paid;
        rows_.push_back({at, "exec", json{{"symbol", symbol}, {"orderId", ""}, {"side", sign == 1 ? "Buy" : "Sell"},
                                          {"execFee", sim_dec(paid)}, {"execId", fmt::format("f{}", next_id_++)},
                                          {"execPrice", sim_num(mark)}, {"execQty", sim_num(size)}, {"execType", "Funding"},
                                          {"execValue", sim_dec(size * mark)}, {"execTime", std::to_string(at)},
                                          {"feeCurrency", "USDT"}, {"feeRate", sim_dec(rate)}, {"closedSize", "0"},
                                          {"positionIdx", s->fixed == 1 ? 1 : s->fixed == -1 ? 2 : 0}}});
      }
      // The ledger time follows the row's time, so a funding row and its entry always land in the
      // same window.
      e.time = row_at;
      ledger_.push_back(e);
      log_.push_back(fmt::format("{} {} funding {}", row_at, symbol, sim_dec(e.funding)));
    }
  }
}

json Account::position_row(const Slot& s, double net) const {
  // Binance lists every slot, flat ones included, with zero placeholders for prices and profit;
  // Bybit rows are added by serve only for nonzero sizes.
  if (o_.venue == Venue::Binance)
    return {{"symbol", s.symbol}, {"positionSide", s.fixed == 1 ? "LONG" : s.fixed == -1 ? "SHORT" : "BOTH"},
            {"positionAmt", sim_num(net)}, {"entryPrice", "0.0"}, {"markPrice", "0.0"},
            {"unRealizedProfit", "0.00000000"}, {"leverage", "10"}, {"marginType", "cross"}, {"updateTime", 0}};
  return {{"symbol", s.symbol}, {"side", net > 0 ? "Buy" : "Sell"}, {"size", sim_num(std::fabs(net))},
          {"positionIdx", s.fixed == 1 ? 1 : s.fixed == -1 ? 2 : 0}, {"avgPrice", "0"}, {"leverage", "10"}};
}

void Account::serve(FakeAccount& fake, std::int64_t from, std::int64_t to) const {
  for (const auto& r : rows_) {
    // The window is open at from and closed at to, so the windows (a,b] and (b,c] deliver each row
    // exactly once.
    if (r.time <= from || r.time > to) continue;
    if (r.kind == "fill") fake.add_binance_fill(r.body);
    else if (r.kind == "income") fake.add_binance_income(r.body);
    else if (r.kind == "exec") fake.add_bybit_exec(r.body);
    else if (r.kind == "closed") fake.add_bybit_closed(r.body);
    else if (r.kind == "kline") fake.add_binance_kline("BNBUSDT", r.body["open_time"], r.body["price"]);
    else if (r.kind == "rate")
      fake.add_binance_funding_rate(r.body["symbol"], r.body["fundingTime"], r.body["fundingRate"]);
  }
  std::vector<json> positions;
  for (const Slot* s : slots_) {
    double net = 0;
    // The net after the last fill at or before to; a slot with no fill by then is flat.
    for (const auto& [time, after] : s->history)
      if (time <= to) net = after;
    if (o_.venue == Venue::Binance) positions.push_back(position_row(*s, net));
    else if (std::fabs(net) > 1e-9) positions.push_back(position_row(*s, net));
  }
  if (o_.venue == Venue::Binance) fake.set_binance_positions(std::move(positions));
  else fake.set_bybit_positions(std::move(positions));
}

std::vector<RoundTrip> Account::round_trips(std::int64_t at) const {
  std::vector<RoundTrip> out;
  std::vector<long> index(trips_.size(), -1);
  for (std::size_t i = 0; i < trips_.size(); ++i) {
    // Trips entered after at are left out, and a trip that exits after at is shown still open,
    // with exit_time 0.
    if (trips_[i].entry_time > at) continue;
    RoundTrip t = trips_[i];
    t.parts.clear();
    if (t.exit_time > at) t.exit_time = 0;
    index[i] = static_cast<long>(out.size());
    out.push_back(std::move(t));
  }
  for (const auto& e : ledger_) {
    // Entries after at, and entries of trips not yet entered, are skipped; a Bybit closed-PnL
    // entry can therefore lag its fills.
    if (e.time > at || index[e.trip] < 0) continue;
    RoundTrip& t = out[static_cast<std::size_t>(index[e.trip])];
    if (e.has_part) t.parts.push_back(e.part);
    t.realised += e.realised;
    t.fees += e.fee;
    t.funding += e.funding;
    t.closed_pnl += e.pnl;
  }
  return out;
}

std::string Account::describe() const {
  std::string out = fmt::format("seed {} {} {}\n", o_.seed, o_.venue == Venue::Binance ? "binance" : "bybit",
                                hedge_ ? "hedge" : "one-way");
  for (const auto& line : log_) out += line + "\n";
  return out;
}

}  // namespace pellomar::test::sim
