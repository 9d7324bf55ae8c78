#include "storage/commands.hpp"

#include "storage/db_access.hpp"
#include "storage/drawings.hpp"
#include "storage/stats.hpp"
#include "storage/trades.hpp"

namespace pellomar::storage {
namespace {

template <class T>
CommandResult value_or_null(const std::optional<T>& value) {
  return CommandResult::success(value ? to_json_value(*value) : nlohmann::json(nullptr));
}

}  // namespace

void bind_commands(CommandTable& table) {
  table.bind_sync("get_trades", [](const CommandContext& c, const Args&) {
    return with_db(*c.state, [](Db& db) { return CommandResult::success(to_json_value(load_trades(db))); });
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
    return with_db(*c.state, [](Db& db) { return CommandResult::success(to_json_value(load_daily_stats(db))); });
  });
  table.bind_sync("get_stats", [](const CommandContext& c, const Args&) {
    return with_db(*c.state, [](Db& db) { return CommandResult::success(to_json_value(compute_stats(db))); });
  });
  table.bind_sync("save_symbol_drawings", [](const CommandContext& c, const Args& a) {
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
