#pragma once
// Runs work on the shared connection under its mutex. A poisoned lock refuses
// with kPoisonedLock (kind poisoned_lock); a database error becomes the
// failure with SQLite's own text and kind (an error returned this way does not poison the lock). The work
// answers a CommandResult (a command's reply) or a Result<T> (a step of a
// longer task), and the refusal comes back in the same form.
#include <type_traits>
#include <utility>

#include "host/app_state.hpp"
#include "host/command.hpp"
#include "platform/result.hpp"
#include "storage/database.hpp"

namespace pellomar::storage {

namespace detail {
template <class R>
R db_failure(Error error) {
  if constexpr (std::is_same_v<R, CommandResult>) return CommandResult::failure(std::move(error.message));
  else return R(std::move(error));
}
}  // namespace detail

template <class F>
auto with_db(AppState& state, F&& work) -> std::invoke_result_t<F, Db&> {
  using R = std::invoke_result_t<F, Db&>;
  auto db = state.db.lock();
  if (db.poisoned()) return detail::db_failure<R>(Error{kPoisonedLock, ErrorKind::poisoned_lock});
  auto result = db_result([&] { return std::forward<F>(work)(*db); });
  if (!result) return detail::db_failure<R>(result.failure());
  return std::move(result).value();
}

}  // namespace pellomar::storage
