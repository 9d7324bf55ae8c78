#pragma once
// The database phase of an account synchronisation: under the shared
// connection's lock, delete the re-synchronised stretch of one exchange,
// store the new trades and rebuild the daily statistics, all in one
// transaction, so a failure part-way leaves the journal as it was.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/command.hpp"
#include "platform/sqlite.hpp"
#include "sync/trade_records.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::sync {

// Replies with `trades` as stored, or with the poisoned-lock text or
// SQLite's text of the failure.
CommandResult replace_journal_range(AppState& state, const std::function<void(storage::Db&)>& delete_range,
                                    const std::vector<RawTrade>& trades);

// The end of the fetch window that starts at `start`: `width` later, but not
// after `end`. Safe for any 64-bit times.
std::int64_t window_end(std::int64_t start, std::int64_t end, std::int64_t width);

}  // namespace pellomar::sync
