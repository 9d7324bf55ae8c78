#include "sync/journal_replace.hpp"

#include "host/app_state.hpp"
#include "storage/stats.hpp"
#include "storage/trades.hpp"

namespace pellomar::sync {

CommandResult replace_journal_range(AppState& state, const std::function<void(storage::Db&)>& delete_range,
                                    const std::vector<RawTrade>& trades) {
  auto db = state.db.lock();
  if (db.poisoned()) return CommandResult::failure(kPoisonedLock);
  try {
    storage::Savepoint tx(*db, "account_sync");
    delete_range(*db);
    for (const auto& t : trades) storage::save_trade_db(*db, t);
    storage::recalc(*db);
    tx.commit();
  } catch (const storage::DbError& e) {
    return CommandResult::failure(e.what());
  }
  return CommandResult::success_encoded(to_json_text(trades));
}

std::int64_t window_end(std::int64_t start, std::int64_t end, std::int64_t width) {
  if (start >= end) return end;
  // end - start may not fit 64 bits when the two lie far apart.
  const auto span = static_cast<unsigned __int128>(static_cast<__int128>(end) - start);
  return span > static_cast<unsigned __int128>(width) ? start + width : end;
}

}  // namespace pellomar::sync
