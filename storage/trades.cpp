/*
 * Writes and reads journal trades with their fills. TradeWriter prepares its statements once for
 * many saves and removes. Each save replaces a trade row and its fills wholesale, and the writer
 * remembers the earliest date touched, old or new. load_trades attaches every fill to its trade in
 * one time-ordered pass, and load_trade does the same for one id. delete_trade and clear_old run
 * in their own savepoints, and only delete_trade recalculates statistics.
 */
#include "storage/trades.hpp"

#include <unordered_map>

#include "storage/columns.hpp"
#include "storage/journal_date.hpp"
#include "storage/stats.hpp"

namespace pellomar::storage {
namespace {

// Its column order is the index order read_trade reads, 0 to 14, so changing one means changing
// the other.
constexpr const char* kSelectTrades =
    "SELECT id,exchange,date,entry_time,exit_time,pair,side,entry_price,exit_price,volume,pnl,funding,commission,"
    "notes,funding_events FROM trades";

RawTrade read_trade(const Stmt& row) {
  RawTrade t;
  t.id = read_text(row, 0);
  t.exchange = read_text(row, 1);
  t.date = read_text(row, 2);
  t.entry_time = read_int64(row, 3);
  t.exit_time = read_int64(row, 4);
  t.pair = read_text(row, 5);
  t.side = read_text(row, 6);
  t.entry_price = read_written_real(row, 7);
  t.exit_price = read_written_real(row, 8);
  t.volume = read_written_real(row, 9);
  t.pnl = read_written_real(row, 10);
  t.funding = read_written_real(row, 11);
  t.commission = read_written_real(row, 12);
  t.notes = read_opt_text(row, 13);
  // A damaged list loses only the events; the trade and its funding sum stay.
  t.funding_events = parse_funding_events(read_text(row, 14)).value_or(std::vector<FundingEvent>{});
  return t;
}

// Into `f`, reusing its texts' buffers.
void read_fill(const Stmt& row, RawFill& f) {
  f.time = read_int64(row, 0);
  f.side.assign(read_text_view(row, 1));
  f.price = read_written_real(row, 2);
  f.qty = read_written_real(row, 3);
  f.usd_value = read_written_real(row, 4);
  f.commission = read_written_real(row, 5);
  f.is_entry = read_int32(row, 6) == 1;
  f.order_id.assign(read_text_view(row, 7));
}

RawFill read_fill(const Stmt& row) {
  RawFill f;
  read_fill(row, f);
  return f;
}

constexpr const char* kSelectAllFills =
    "SELECT time,side,price,qty,usd_value,commission,is_entry,order_id,trade_id FROM fills ORDER BY time";

}  // namespace

// Every statement is prepared here once and reset before each use, so one writer serves any number
// of saves and removes.
TradeWriter::TradeWriter(Db& db)
    : upsert_(db.prepare(
          "INSERT OR REPLACE INTO trades (id,exchange,date,entry_time,exit_time,pair,side,entry_price,exit_price,"
          "volume,pnl,funding,commission,notes,funding_events) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)")),
      clear_fills_(db.prepare("DELETE FROM fills WHERE trade_id=?1")),
      insert_fill_(db.prepare(
          "INSERT INTO fills (trade_id,time,side,price,qty,usd_value,commission,is_entry,order_id) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)")),
      delete_trade_(db.prepare("DELETE FROM trades WHERE id=?1")),
      stored_date_(db.prepare("SELECT date FROM trades WHERE id=?1")) {}

void TradeWriter::note_date(std::string_view date) {
  // Dates compare as strings, which follows date order only for fixed-width year-month-day text.
  // An empty date sorts before any other, so once noted it stays earliest.
  if (!earliest_ || date < *earliest_) earliest_ = std::string(date);
}

// The date of the row a write replaces or deletes, if there is one.
void TradeWriter::note_stored_date(std::string_view id) {
  stored_date_.reset();
  stored_date_.bind(1, id);
  if (!stored_date_.step()) return;
  // A stored date that is not text, such as NULL, is noted as empty and so becomes the earliest.
  note_date(stored_date_.column_type(0) == ColumnType::Text ? stored_date_.column_view(0) : std::string_view());
}

void TradeWriter::save(const RawTrade& trade) {
  // The replaced row's date is read before the upsert overwrites it, so a trade moved to a later
  // date still marks its old one.
  note_stored_date(trade.id);
  note_date(trade.date);
  funding_events_.clear();
  // The member buffer is cleared first so it holds only this trade's list when it is bound as
  // parameter 15.
  append_json(funding_events_, trade.funding_events);
  upsert_.reset();
  upsert_.bind(1, trade.id)
      .bind(2, trade.exchange)
      .bind(3, trade.date)
      .bind(4, trade.entry_time)
      .bind(5, trade.exit_time)
      .bind(6, trade.pair)
      .bind(7, trade.side)
      .bind(8, trade.entry_price)
      .bind(9, trade.exit_price)
      .bind(10, trade.volume)
      .bind(11, trade.pnl)
      .bind(12, trade.funding)
      .bind(13, trade.commission)
      .bind(14, trade.notes)
      .bind(15, funding_events_)
      .run();
  // Fills are replaced wholesale, so a fill missing from trade.fills disappears from the table
  // too.
  clear_fills_.reset();
  clear_fills_.bind(1, trade.id).run();
  for (const RawFill& f : trade.fills) {
    insert_fill_.reset();
    insert_fill_.bind(1, trade.id)
        .bind(2, f.time)
        .bind(3, f.side)
        .bind(4, f.price)
        .bind(5, f.qty)
        .bind(6, f.usd_value)
        .bind(7, f.commission)
        .bind(8, std::int64_t{f.is_entry ? 1 : 0})
        .bind(9, f.order_id)
        .run();
  }
}

void TradeWriter::remove(std::string_view id) {
  // The date is noted before deleting, while the row still exists to be read. Fills go first, then
  // the trade row.
  note_stored_date(id);
  clear_fills_.reset();
  clear_fills_.bind(1, id).run();
  delete_trade_.reset();
  delete_trade_.bind(1, id).run();
}

void save_trade_db(Db& db, const RawTrade& trade) {
  // The savepoint commits the trade and its fills together or not at all. Unlike delete_trade, no
  // statistics are rebuilt.
  Savepoint tx(db, "save_trade_db");
  TradeWriter(db).save(trade);
  tx.commit();
}

std::vector<RawTrade> load_trades(Db& db) {
  Stmt rows = db.prepare(std::string(kSelectTrades) + " ORDER BY entry_time DESC");
  std::vector<RawTrade> trades;
  while (rows.step()) trades.push_back(read_trade(rows));

  // One pass over every fill rather than a query per trade: the same rows in
  // the same order, and measurably cheaper on a large journal.
  std::unordered_map<std::string_view, RawTrade*> by_id;
  by_id.reserve(trades.size());
  // The keys are views into each trade's id. They stay valid only because trades is not resized
  // after this point.
  for (RawTrade& t : trades) by_id.emplace(t.id, &t);
  Stmt fills = db.prepare(kSelectAllFills);
  while (fills.step()) {
    // A fill whose trade_id is not text is skipped, and one matching no loaded trade is dropped.
    if (fills.column_type(8) != ColumnType::Text) continue;  // belongs to no trade
    auto owner = by_id.find(fills.column_view(8));
    // Fills arrive ordered by time, so each trade's list ends up in time order, as load_trade
    // gives it.
    if (owner != by_id.end()) owner->second->fills.push_back(read_fill(fills));
  }
  return trades;
}

std::optional<RawTrade> load_trade(Db& db, std::string_view id) {
  Stmt row = db.prepare(std::string(kSelectTrades) + " WHERE id=?1");
  row.bind(1, id);
  if (!row.step()) return std::nullopt;
  RawTrade t = read_trade(row);
  Stmt fills = db.prepare(
      "SELECT time,side,price,qty,usd_value,commission,is_entry,order_id FROM fills WHERE trade_id=?1 ORDER BY time");
  fills.bind(1, t.id);
  while (fills.step()) t.fills.push_back(read_fill(fills));
  return t;
}

void delete_trade(Db& db, std::string_view id) {
  Savepoint tx(db, "delete_trade");
  db.prepare("DELETE FROM fills WHERE trade_id=?1").bind(1, id).run();
  db.prepare("DELETE FROM trades WHERE id=?1").bind(1, id).run();
  // recalc rebuilds all of daily_stats inside the same savepoint, so the deletion and the
  // statistics commit together.
  recalc(db);
  tx.commit();
}

void clear_old(Db& db, std::string_view exchange, std::int64_t start_ms) {
  // The cutoff compares whole dates, not instants, so trades dated on the start's day go even if
  // they exited before start_ms.
  const std::string start_date = fmt_date(start_ms);
  Savepoint tx(db, "clear_old");
  // Fills are deleted through their trade ids first, while those trades still exist to select
  // them.
  db.prepare("DELETE FROM fills WHERE trade_id IN (SELECT id FROM trades WHERE exchange=?1 AND date>=?2)")
      .bind(1, exchange)
      .bind(2, start_date)
      .run();
  db.prepare("DELETE FROM trades WHERE exchange=?1 AND date>=?2").bind(1, exchange).bind(2, start_date).run();
  tx.commit();
}

}  // namespace pellomar::storage
