#pragma once
// The database phase of an account synchronisation: under the shared
// connection's lock and in one transaction, replace the re-synchronised
// stretch of one exchange's journal with the trades built from the fetched
// executions, and rebuild the daily statistics. A failure part-way leaves the
// journal as it was.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/guarded.hpp"
#include "platform/result.hpp"
#include "platform/sqlite.hpp"
#include "storage/db_access.hpp"
#include "sync/aggregation.hpp"
#include "sync/fill_rows.hpp"
#include "sync/trade_records.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::sync {

// Every journal access of a synchronisation: under the lock, with the
// poisoned-lock refusal, and one rule for a journal that cannot be read: the
// synchronisation fails, saying so, before it fetches or writes anything more.
template <class F>
auto read_journal(AppState& state, F&& work) -> std::invoke_result_t<F, platform::Db&> {
  auto result = storage::with_db(state, std::forward<F>(work));
  if (!result && result.error_kind() != ErrorKind::poisoned_lock) return Error{"Журнал не читается: " + result.error()};
  return result;
}

// The stretch one synchronisation rewrites.
struct JournalRange {
  std::string exchange;  // "binance" or "bybit"
  std::int64_t start = 0;  // the fetched history begins here
  // Pairs whose fetch ended early (a delisted Binance symbol), with the
  // instant from which their history is missing.
  std::map<std::string, std::int64_t> cut;
  // Pairs whose executions were read from before the start (to find the
  // opening of a position the range begins inside), from that instant.
  std::map<std::string, std::int64_t> read_from{};
  // Binance hedge mode: the pairs and position sides ("LONG", "SHORT") the
  // account holds or traded; a stored open record of one is rebuilt under
  // its own side, not the one-way position's.
  std::set<std::pair<std::string, std::string>> hedge_sides{};
};

// Makes the trades of the fetched executions (aggregation and matching);
// `kept_exits`: the exits of the stored records kept as they are.
using BuildTrades = std::function<std::vector<RawTrade>(FillRows, const std::vector<PairTime>& kept_exits)>;

// Under the lock, in one transaction that takes the write lock first:
// - stored records of the exchange that entered at or after the start are
//   deleted, to be rebuilt; those of a cut pair that are still open or closed
//   at or after its cut are kept, and so is every closed record that entered
//   before the start (its earlier fills lie outside the fetch); a record
//   stored as open that entered before the start is rebuilt from its stored
//   fills and funding before the start and the fetched ones after it;
// - what the kept records hold of executions from the start on is taken off
//   `rows`, so no execution is counted twice;
// - `build` makes the trades; of a cut pair only those closed before the cut
//   are kept; the trades are stored and the daily statistics rebuilt.
// Answers the stored trades, or the poisoned-lock text or SQLite's text.
Result<std::vector<RawTrade>> replace_journal_range(AppState& state, const JournalRange& range, FillRows rows,
                                                    const BuildTrades& build);

// The command's reply: the stored trades, or the failure's text.
CommandResult replied(const Result<std::vector<RawTrade>>& trades);

// The instant as the log lines show it: "2025-01-31 14:05:09.123 +03:00",
// the milliseconds only when not zero.
std::string format_local_instant(std::int64_t epoch_ms);

// Says once per group which executions the aggregation left out, as they
// close a position opened before `start`.
void log_dropped(std::string_view activity, const std::vector<DroppedFills>& dropped, std::int64_t start);

// The end of the fetch window that starts at `start`: `width` later, but not
// after `end`. Safe for any 64-bit times.
std::int64_t window_end(std::int64_t start, std::int64_t end, std::int64_t width);

}  // namespace pellomar::sync
