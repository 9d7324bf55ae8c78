/*
 * Keeps the screener's signals in bot_signals: insert_bot_signal adds a row with status 'new', and
 * both loaders append clauses to one shared column list and turn each row into a BotSignal through
 * read_signal.
 */
#include "storage/signals.hpp"

#include "storage/columns.hpp"

namespace pellomar::storage {
namespace {

// Its column order is the index order read_signal reads, 0 to 6, so moving or adding a column
// means changing both.
constexpr std::string_view kSignalColumns =
    "SELECT id, pair, time, signal_type, text, drawings_json, status FROM bot_signals";

BotSignal read_signal(const Stmt& stmt) {
  return {read_text(stmt, 0), read_text(stmt, 1), read_int64(stmt, 2), read_text(stmt, 3),
          read_text(stmt, 4), read_text(stmt, 5), read_text(stmt, 6)};
}

}  // namespace

void insert_bot_signal(Db& db, std::string_view id, std::string_view pair, std::int64_t time_ms,
                       std::string_view signal_type, std::string_view text, std::string_view drawings_json) {
  // OR IGNORE keeps the first row of an id, so inserting a repeated id changes nothing, not even a
  // status set since.
  db.prepare(
        "INSERT OR IGNORE INTO bot_signals (id, pair, time, signal_type, text, drawings_json, status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'new')")
      .bind(1, id)
      .bind(2, pair)
      .bind(3, time_ms)
      .bind(4, signal_type)
      .bind(5, text)
      .bind(6, drawings_json)
      .run();
}

std::vector<BotSignal> load_recent_signals(Db& db) {
  auto stmt = db.prepare(std::string(kSignalColumns) + " ORDER BY time DESC LIMIT 50");
  std::vector<BotSignal> out;
  while (stmt.step()) out.push_back(read_signal(stmt));
  return out;
}

std::optional<BotSignal> load_signal(Db& db, std::string_view id) {
  auto stmt = db.prepare(std::string(kSignalColumns) + " WHERE id=?1");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return read_signal(stmt);
}

}  // namespace pellomar::storage
