// The reply of get_trades: the whole journal written from the rows straight
// into its JSON text, in the form to_json_text gives a list of RawTrade.
// No record and no text per trade is built on the way: the reply is the one
// buffer this read fills, and the page makes it after every synchronisation.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/columns.hpp"
#include "storage/trades.hpp"

namespace pellomar::storage {
namespace {

constexpr const char* kTradeRows =
    "SELECT id,exchange,date,entry_time,exit_time,pair,side,entry_price,exit_price,volume,pnl,funding,commission,"
    "notes,funding_events FROM trades ORDER BY entry_time DESC";
constexpr const char* kFillRows =
    "SELECT time,side,price,qty,usd_value,commission,is_entry,order_id FROM fills WHERE trade_id=?1 ORDER BY time";

std::int64_t count_rows(Db& db, const char* sql) {
  Stmt count = db.prepare(sql);
  return count.step() ? count.column_int64(0) : 0;
}

// Room for the whole reply at once: growing a buffer of megabytes copies it
// and touches fresh memory each time. Only the bytes written are touched, so
// a generous guess costs nothing.
std::size_t reply_capacity(Db& db) {
  const auto trades = static_cast<std::size_t>(count_rows(db, "SELECT count(*) FROM trades"));
  const auto fills = static_cast<std::size_t>(count_rows(db, "SELECT count(*) FROM fills"));
  return 2 + trades * 1024 + fills * 256;
}

// The trade's fields up to the value of "fills", columns read in their order
// so that the first unreadable one is the one reported.
void write_trade_head(const Stmt& row, std::string& out) {
  out += "{\"id\":";
  append_json(out, read_text_view(row, 0));
  out += ",\"exchange\":";
  append_json(out, read_text_view(row, 1));
  out += ",\"date\":";
  append_json(out, read_text_view(row, 2));
  out += ",\"entryTime\":";
  append_json(out, read_int64(row, 3));
  out += ",\"exitTime\":";
  append_json(out, read_int64(row, 4));
  out += ",\"pair\":";
  append_json(out, read_text_view(row, 5));
  out += ",\"side\":";
  append_json(out, read_text_view(row, 6));
  out += ",\"entryPrice\":";
  append_json(out, read_written_real(row, 7));
  out += ",\"exitPrice\":";
  append_json(out, read_written_real(row, 8));
  out += ",\"volume\":";
  append_json(out, read_written_real(row, 9));
  out += ",\"pnl\":";
  append_json(out, read_written_real(row, 10));
  out += ",\"funding\":";
  append_json(out, read_written_real(row, 11));
  const double commission = read_written_real(row, 12);
  const bool has_notes = row.column_type(13) != ColumnType::Null;
  const std::string_view notes = has_notes ? read_text_view(row, 13) : std::string_view();
  const std::string_view events = read_text_view(row, 14);
  out += ",\"fundingEvents\":";
  // A list in the writer's own form comes back as these very characters.
  if (in_written_form(events)) {
    out += events;
  } else if (auto list = parse_funding_events(events)) {
    append_json(out, *list);
  } else {
    out += "[]";  // a damaged list loses only the events
  }
  out += ",\"commission\":";
  append_json(out, commission);
  out += ",\"notes\":";
  if (has_notes) append_json(out, notes);
  else out += "null";
  out += ",\"fills\":";
}

void write_fill(const Stmt& row, std::string& out) {
  out += "{\"time\":";
  append_json(out, read_int64(row, 0));
  out += ",\"side\":";
  append_json(out, read_text_view(row, 1));
  out += ",\"price\":";
  append_json(out, read_written_real(row, 2));
  out += ",\"qty\":";
  append_json(out, read_written_real(row, 3));
  out += ",\"usdValue\":";
  append_json(out, read_written_real(row, 4));
  out += ",\"commission\":";
  append_json(out, read_written_real(row, 5));
  out += read_int32(row, 6) == 1 ? ",\"isEntry\":true" : ",\"isEntry\":false";
  out += ",\"orderId\":";
  append_json(out, read_text_view(row, 7));
  out += '}';
}

}  // namespace

std::string load_trades_json(Db& db) {
  std::string out;
  out.reserve(reply_capacity(db));
  Stmt trades = db.prepare(kTradeRows);
  Stmt fills = db.prepare(kFillRows);
  out += '[';
  bool first_trade = true;
  while (trades.step()) {
    if (!first_trade) out += ',';
    first_trade = false;
    write_trade_head(trades, out);
    fills.reset();
    fills.bind(1, trades.column_view(0));  // checked by write_trade_head
    out += '[';
    bool first_fill = true;
    while (fills.step()) {
      if (!first_fill) out += ',';
      first_fill = false;
      write_fill(fills, out);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

}  // namespace pellomar::storage
