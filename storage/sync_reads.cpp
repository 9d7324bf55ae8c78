/*
 * Answers a synchronisation's questions about one exchange's stored trades. The newest exit and
 * the earliest still-spanning entry help place a start instant, the pair sets and spans say what a
 * fetch from it may touch, and HeldFillReader reads fills of many trades through one statement.
 */
#include "storage/sync_reads.hpp"

#include "storage/columns.hpp"

namespace pellomar::storage {
namespace {

// Values that are not text, such as a NULL pair, are left out, and the set drops duplicates.
std::set<std::string> text_column(Stmt& st) {
  std::set<std::string> out;
  while (st.step())
    if (st.column_type(0) == ColumnType::Text) out.insert(st.column_text(0));
  return out;
}

}  // namespace

std::int64_t newest_exit(Db& db, std::string_view exchange) {
  auto st = db.prepare("SELECT COALESCE(MAX(exit_time), 0) FROM trades WHERE exchange=?1");
  st.bind(1, exchange);
  // COALESCE turns an empty result into 0, and a value stored with another type also reads as 0.
  if (!st.step() || st.column_type(0) != ColumnType::Integer) return 0;
  return st.column_int64(0);
}

std::optional<std::int64_t> earliest_spanning_entry(Db& db, std::string_view exchange, std::int64_t before,
                                                    std::int64_t floor) {
  auto st = db.prepare(
      "SELECT MIN(entry_time) FROM trades WHERE exchange=?3 AND entry_time < ?1 AND entry_time >= ?2 "
      "AND (exit_time >= ?1 OR exit_time = 0)");
  // Parameters go by meaning, not position: ?1 is before, ?2 floor, ?3 exchange. MIN over no rows
  // is NULL, hence nullopt.
  st.bind(1, before).bind(2, floor).bind(3, exchange);
  if (!st.step() || st.column_type(0) != ColumnType::Integer) return std::nullopt;
  return st.column_int64(0);
}

std::set<std::string> pairs_entered_from(Db& db, std::string_view exchange, std::int64_t start) {
  auto st = db.prepare("SELECT DISTINCT pair FROM trades WHERE exchange=?1 AND entry_time >= ?2");
  st.bind(1, exchange).bind(2, start);
  return text_column(st);
}

std::set<std::string> open_pairs(Db& db, std::string_view exchange) {
  auto st = db.prepare("SELECT DISTINCT pair FROM trades WHERE exchange=?1 AND exit_time = 0");
  st.bind(1, exchange);
  return text_column(st);
}

std::vector<StoredSpan> spans_touched_from(Db& db, std::string_view exchange, std::int64_t start) {
  // An exit_time of 0 marks an open trade, so every open trade is listed, whatever its entry time.
  auto st = db.prepare(
      "SELECT id,pair,entry_time,exit_time FROM trades WHERE exchange=?1 AND (exit_time >= ?2 OR exit_time = 0)");
  st.bind(1, exchange).bind(2, start);
  std::vector<StoredSpan> out;
  while (st.step()) out.push_back({read_text(st, 0), read_text(st, 1), read_int64(st, 2), read_int64(st, 3)});
  return out;
}

HeldFillReader::HeldFillReader(Db& db)
    : fills_(db.prepare("SELECT order_id,time,qty,is_entry FROM fills WHERE trade_id=?1 AND time >= ?2")) {}

std::vector<HeldFill> HeldFillReader::read(std::string_view trade_id, std::int64_t start) {
  // Resetting before rebinding lets the one statement serve each trade in turn.
  fills_.reset();
  fills_.bind(1, trade_id).bind(2, start);
  std::vector<HeldFill> out;
  while (fills_.step())
    out.push_back({read_text(fills_, 0), read_int64(fills_, 1), read_real(fills_, 2), read_int64(fills_, 3) == 1});
  return out;
}

}  // namespace pellomar::storage
