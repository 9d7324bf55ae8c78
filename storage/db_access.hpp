#pragma once
// Runs work on the shared connection under its mutex. A poisoned lock refuses
// with kPoisonedLock; a database error becomes the command's rejection with
// SQLite's own text (an error returned this way does not poison the lock).
#include <utility>

#include "host/app_state.hpp"
#include "host/command.hpp"
#include "storage/database.hpp"

namespace pellomar::storage {

template <class F>
CommandResult with_db(AppState& state, F&& work) {
  auto db = state.db.lock();
  if (db.poisoned()) return CommandResult::failure(kPoisonedLock);
  auto result = db_result([&] { return std::forward<F>(work)(*db); });
  if (!result) return CommandResult::failure(result.error());
  return std::move(result).value();
}

}  // namespace pellomar::storage
