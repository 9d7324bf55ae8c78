/*
 * Registers the synchronous journal commands. Each runs its storage call on the shared connection
 * through with_db, so a poisoned lock or a DbError becomes the command's failure reply. Record
 * replies go out pre-encoded as JSON text, and a lookup that finds nothing replies with a plain
 * success.
 */
#include "storage/commands.hpp"

#include "storage/db_access.hpp"
#include "storage/drawings.hpp"
#include "storage/stats.hpp"
#include "storage/trades.hpp"

namespace pellomar::storage {
namespace {

// Records go out as text in their declared key order, which the JSON value
// type would sort away; it is also the cheaper encoding for the whole journal.
template <class T>
CommandResult encoded(const T& value) {
  return CommandResult::success_encoded(to_json_text(value));
}

template <class T>
CommandResult value_or_null(const std::optional<T>& value) {
  return value ? encoded(*value) : CommandResult::success();
}

}  // namespace

void bind_commands(CommandTable& table) {
  table.bind_sync("get_trades", [](const CommandContext& c, const Args&) {
    // load_trades_json already gives text, so it is sent as it is, without going through encoded.
    return with_db(*c.state, [](Db& db) { return CommandResult::success_encoded(load_trades_json(db)); });
  });
  table.bind_sync("get_trade_by_id", [](const CommandContext& c, const Args& a) {
    return with_db(*c.state, [&](Db& db) { return value_or_null(load_trade(db, a.text(0))); });
  });
  table.bind_sync("delete_trade", [](const CommandContext& c, const Args& a) {
    return with_db(*c.state, [&](Db& db) {
      delete_trade(db, a.text(0));
      return CommandResult::success();
    });
  });
  table.bind_sync("get_daily_stats", [](const CommandContext& c, const Args&) {
    return with_db(*c.state, [](Db& db) { return encoded(load_daily_stats(db)); });
  });
  table.bind_sync("get_stats", [](const CommandContext& c, const Args&) {
    return with_db(*c.state, [](Db& db) { return encoded(compute_stats(db)); });
  });
  table.bind_sync("save_symbol_drawings", [](const CommandContext& c, const Args& a) {
    // The size check runs before the lock is taken, so an oversized text is refused without
    // touching the database. Argument 0 is the symbol and argument 1 the drawings text.
    if (auto why = drawings_too_large(a.text(0), a.text(1).size())) return CommandResult::failure(*why);
    return with_db(*c.state, [&](Db& db) {
      save_symbol_drawings(db, a.text(0), a.text(1));
      return CommandResult::success();
    });
  });
  table.bind_sync("get_symbol_drawings", [](const CommandContext& c, const Args& a) {
    return with_db(*c.state, [&](Db& db) { return value_or_null(load_symbol_drawings(db, a.text(0))); });
  });
}

}  // namespace pellomar::storage
