/*
 * Builds the page's command table in two stages. make_unbound_command_table lists every command's
 * name, mode, context and arguments, each with a placeholder body that fails with
 * not_available_text. command_table then hands that table to each area's binder, which installs
 * the real bodies by name. The bound table is built on the first call and kept for the life of the
 * process.
 */
#include "app/command_table.hpp"

#include <fmt/format.h>

#include "app/window_commands.hpp"
#include "integrations/commands.hpp"
#include "market/commands.hpp"
#include "storage/commands.hpp"
#include "sync/commands.hpp"

namespace pellomar {

// Formats the placeholder's failure text with the command's name.
std::string not_available_text(std::string_view command) {
  return fmt::format("Команда {} пока недоступна в этой версии", command);
}

CommandTable make_unbound_command_table() {
  using enum ArgType;
  using enum Mode;
  using enum Context;
  // One command's surface as written in the list below: the fields a CommandSpec takes apart from
  // its bodies.
  struct Row {
    const char* name;
    Mode mode;
    Context context;
    std::vector<ArgSpec> args;
  };
  // Async commands get a coroutine body and Sync ones a plain function. The context (Handle,
  // State, Both, None) is passed on unchanged.
  const std::vector<Row> rows = {
      {"get_app_version", Sync, Handle, {}},
      {"force_restore_window", Sync, Handle, {}},
      {"set_window_active", Sync, State, {{"active", Bool}}},
      // The page's read-back of its store: can it still take writes?
      {"check_page_store", Sync, Handle, {}},
      {"get_trades", Sync, State, {}},
      {"get_trade_by_id", Sync, State, {{"id", Text}}},
      {"delete_trade", Sync, State, {{"id", Text}}},
      {"get_daily_stats", Sync, State, {}},
      {"get_stats", Sync, State, {}},
      {"save_symbol_drawings", Sync, State, {{"symbol", Text}, {"drawingsJson", Text}}},
      {"get_symbol_drawings", Sync, State, {{"symbol", Text}}},
      {"save_exchange_keys", Sync, Handle,
       {{"exchange", Text}, {"apiKey", Text}, {"apiSecret", Secret}, {"passphrase", OptSecret}}},
      {"get_exchange_keys", Sync, Handle, {{"exchange", Text}}},
      // The settings dialog's notice of stored keys that could not be opened.
      {"get_unopened_keys", Sync, Handle, {}},
      {"test_exchange_connection", Async, Handle, {{"exchange", Text}}},
      {"is_password_set", Sync, Handle, {}},
      {"create_password", Sync, Handle, {{"password", Secret}}},
      {"verify_password", Sync, Handle, {{"password", Secret}}},
      {"change_password", Sync, Handle, {{"oldPass", Secret}, {"newPass", Secret}}},
      // The journal's start toast: where a sync asked now would start.
      {"get_sync_start", Sync, State, {{"exchange", Text}, {"startTime", I64}, {"endTime", I64}}},
      {"sync_binance", Async, Both, {{"startTime", I64}, {"endTime", I64}}},
      {"sync_bybit", Async, Both, {{"startTime", I64}, {"endTime", I64}}},
      {"get_top_coins", Sync, State, {}},
      {"get_scanner_status", Sync, State, {}},
      {"retry_scanner", Sync, State, {}},
      {"set_screener_tf", Sync, State, {{"tf", Text}}},
      {"set_active_exchange", Sync, State, {{"exchange", Text}}},
      {"update_screener_params", Sync, State,
       {{"volume", F64}, {"rangeMinPct", F64}, {"accelPct", F64}, {"deltaPct", F64}, {"accelLookback", I64}}},
      {"get_bot_signals", Sync, State, {}},
      {"get_bot_signal_by_id", Sync, State, {{"id", Text}}},
      {"calibrate_bot_params", Sync, State, {{"signalId", Text}, {"deltaTime", I64}, {"deltaPrice", F64}}},
      {"get_active_levels", Sync, State, {{"symbol", Text}}},
      {"get_active_trendlines", Sync, State, {{"symbol", Text}}},
      {"correct_level", Sync, State,
       {{"ticker", Text}, {"botPrice", F64}, {"userPrice", F64}, {"candles", CandleList}}},
      {"play_native_sound", Async, Handle, {{"audioSrc", Text}, {"volume", F32}}},
      {"send_proximity_push", Async, Handle, {{"title", Text}, {"body", Text}}},
      {"open_in_tarvel", Async, None, {{"exchange", Text}, {"marketType", Text}, {"symbol", Text}}},
      {"terminal_get", Async, None, {{"base", Text}, {"path", Text}, {"token", OptText}}},
      {"terminal_post", Async, None, {{"base", Text}, {"path", Text}, {"token", OptText}, {"body", Text}}},
      {"manual_update", Async, Handle, {{"url", Text}, {"signature", Text}, {"version", OptText}}},
      // The progress view's cancel: stops a running manual_update download.
      {"cancel_update", Sync, None, {}},
      // Once after a start: what the last update's restart script could not do.
      {"take_update_failure", Sync, None, {}},
      {"take_app_screenshot", Async, Handle, {}},
      {"save_screenshot", Async, None, {{"tempPath", Text}}},
  };

  CommandTable table;
  for (const auto& row : rows) {
    // Both bodies start empty, and the mode test below fills exactly one. For example,
    // "sync_binance" is Async and gets only the async placeholder.
    CommandSpec spec{row.name, row.mode, row.context, row.args, {}, {}};
    // Copied into a std::string so each lambda owns the name it reports.
    std::string name = row.name;
    if (row.mode == Sync)
      spec.sync = [name](const CommandContext&, const Args&) { return CommandResult::failure(not_available_text(name)); };
    else
      spec.async = [name](CommandContext, Args) -> boost::asio::awaitable<CommandResult> {
        // Completes at once with the same failure as a sync placeholder, so an unbound async
        // command reports the same way.
        co_return CommandResult::failure(not_available_text(name));
      };
    table.add(std::move(spec));
  }
  return table;
}

// Every call returns the same table. The placeholders are laid down first and the binders then
// replace the bodies of their own commands, so any command no binder covers keeps its
// not-available placeholder.
const CommandTable& command_table() {
  // A function-local static: C++ initialises it once, on the first call, even when that call comes
  // from several threads at once.
  static const CommandTable table = [] {
    CommandTable t = make_unbound_command_table();
    bind_window_commands(t);
    storage::bind_commands(t);
    sync::bind_commands(t);
    market::bind_commands(t);
    integrations::bind_commands(t);
    return t;
  }();
  return table;
}

}  // namespace pellomar
