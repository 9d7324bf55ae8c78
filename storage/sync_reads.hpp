#pragma once
// What an account synchronisation reads of one exchange's stored trades to
// plan the stretch it rewrites and to rebuild the records it keeps. Every
// function runs on a connection the caller holds and throws DbError with
// SQLite's text on failure. `exchange`: "binance" or "bybit".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace pellomar::storage {

// The newest exit of the exchange's trades; 0 without a closed one.
std::int64_t newest_exit(Db& db, std::string_view exchange);

// The earliest entry among the trades that entered in [floor, before) and
// are closed at or after `before` or still open; nullopt when there is none.
std::optional<std::int64_t> earliest_spanning_entry(Db& db, std::string_view exchange, std::int64_t before,
                                                    std::int64_t floor);

// Pairs of the trades that entered at or after `start`.
std::set<std::string> pairs_entered_from(Db& db, std::string_view exchange, std::int64_t start);
// Pairs of the trades still open.
std::set<std::string> open_pairs(Db& db, std::string_view exchange);

// A stored trade whose fills may lie in a fetch from a start: closed at or
// after it, or still open.
struct StoredSpan {
  std::string id;
  std::string pair;
  std::int64_t entry_time = 0;
  std::int64_t exit_time = 0;  // 0 while open
};
std::vector<StoredSpan> spans_touched_from(Db& db, std::string_view exchange, std::int64_t start);

// One stored execution as a kept record holds it.
struct HeldFill {
  std::string order_id;
  std::int64_t time = 0;
  double qty = 0;
  bool is_entry = false;
};

// The fills of stored trades from an instant on, through one statement
// prepared once (a synchronisation reads those of many trades).
class HeldFillReader {
 public:
  explicit HeldFillReader(Db& db);
  // The fills of trade `trade_id` at or after `start`.
  std::vector<HeldFill> read(std::string_view trade_id, std::int64_t start);

 private:
  Stmt fills_;
};

}  // namespace pellomar::storage
