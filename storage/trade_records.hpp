#pragma once
// The records a synchronised trade travels in: the round trip, its executions
// and the funding payments that fell inside it. Built by the synchronisations,
// stored by the journal, shown by the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/record_json.hpp"

namespace pellomar::storage {

// The note of a position that is still open.
inline constexpr std::string_view kOpenTradeNote = "Открыта";

struct FundingEvent {
  std::int64_t time = 0;  // epoch ms
  double amount = 0;      // as the exchange reports it
  bool operator==(const FundingEvent&) const = default;
};

struct RawFill {
  std::int64_t time = 0;  // epoch ms
  std::string side;       // the exchange's side, upper case
  double price = 0;
  double qty = 0;
  double usd_value = 0;
  double commission = 0;
  bool is_entry = false;  // opened or enlarged the position
  std::string order_id;
  bool operator==(const RawFill&) const = default;
};

struct RawTrade {
  std::string id;
  std::string exchange;
  std::string date;  // local "%Y-%m-%d" of the exit (of the entry while open)
  std::int64_t entry_time = 0;
  std::int64_t exit_time = 0;  // 0 while open
  std::string pair;
  std::string side;  // "LONG" or "SHORT"
  double entry_price = 0;
  double exit_price = 0;
  double volume = 0;
  double pnl = 0;
  double funding = 0;
  std::vector<FundingEvent> funding_events;
  double commission = 0;
  std::optional<std::string> notes;
  std::vector<RawFill> fills;  // time order
  bool operator==(const RawTrade&) const = default;
};

// Field lists, in the order of the JSON form.
template <class V>
void visit_fields(const FundingEvent& e, V& v) {
  v("time", e.time);
  v("amount", e.amount);
}

template <class V>
void visit_fields(const RawFill& f, V& v) {
  v("time", f.time);
  v("side", f.side);
  v("price", f.price);
  v("qty", f.qty);
  v("usdValue", f.usd_value);
  v("commission", f.commission);
  v("isEntry", f.is_entry);
  v("orderId", f.order_id);
}

template <class V>
void visit_fields(const RawTrade& t, V& v) {
  v("id", t.id);
  v("exchange", t.exchange);
  v("date", t.date);
  v("entryTime", t.entry_time);
  v("exitTime", t.exit_time);
  v("pair", t.pair);
  v("side", t.side);
  v("entryPrice", t.entry_price);
  v("exitPrice", t.exit_price);
  v("volume", t.volume);
  v("pnl", t.pnl);
  v("funding", t.funding);
  v("fundingEvents", t.funding_events);
  v("commission", t.commission);
  v("notes", t.notes);
  v("fills", t.fills);
}

// Reads a stored funding list: a JSON array whose elements are objects with
// "time" (an integer that fits 64 bits) and "amount" (any number, or null for
// the non-finite amount the writer puts down as null: NaN), other keys
// ignored, or [time, amount] pairs. A missing or repeated key, a value of the
// wrong type or a wrong element count refuses the whole text (nullopt).
std::optional<std::vector<FundingEvent>> parse_funding_events(std::string_view text);
// True when the text is a funding list exactly as the writer puts it down, so
// that writing what it reads gives the same characters back.
bool in_written_form(std::string_view funding_list);

}  // namespace pellomar::storage
