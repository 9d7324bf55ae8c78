#pragma once
// The trade journal: trades and their fills in the `trades` and `fills`
// tables. Every function runs on a connection the caller holds (the shared
// one under its mutex) and throws DbError with SQLite's text on failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/trade_records.hpp"

namespace pellomar::storage {

// Stores the trade, replacing any trade of that id, with exactly its fills.
// All or nothing; nests inside the caller's own transaction.
void save_trade_db(Db& db, const RawTrade& trade);

// Stores and deletes trades through statements prepared once, inside a
// transaction the caller holds (a synchronisation stores thousands of trades
// in one). A failure throws DbError and leaves what went before to the
// caller's rollback.
class TradeWriter {
 public:
  explicit TradeWriter(Db& db);
  // Replaces any trade of that id, with exactly its fills.
  void save(const RawTrade& trade);
  // Deletes the trade and its fills.
  void remove(std::string_view id);
  // The earliest journal date of the trades saved or removed so far, before
  // and after (the first date whose daily row may have changed; empty when
  // a trade had no readable date, so every row may have): nullopt when
  // nothing was written.
  const std::optional<std::string>& earliest_date() const { return earliest_; }

 private:
  void note_stored_date(std::string_view id);
  void note_date(std::string_view date);
  Stmt upsert_;
  Stmt clear_fills_;
  Stmt insert_fill_;
  Stmt delete_trade_;
  Stmt stored_date_;
  std::optional<std::string> earliest_;
  std::string funding_events_;  // reused text buffer
};

// Every trade, newest entry first, each with its fills oldest first.
std::vector<RawTrade> load_trades(Db& db);
std::optional<RawTrade> load_trade(Db& db, std::string_view id);
// load_trades as JSON text (to_json_text of its list), the reply of
// get_trades, written straight from the rows; fails as load_trades does.
std::string load_trades_json(Db& db);

// Deletes the trade and its fills, then rebuilds the daily statistics; all or
// nothing. An unknown id deletes nothing and still rebuilds them.
void delete_trade(Db& db, std::string_view id);

// Deletes the trades of `exchange` dated from the local date of `start_ms` on,
// with their fills; all or nothing.
void clear_old(Db& db, std::string_view exchange, std::int64_t start_ms);

}  // namespace pellomar::storage
