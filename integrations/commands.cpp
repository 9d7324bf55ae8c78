/*
 * Registers this area's command bodies in a CommandTable under fixed names. Each body reads its
 * arguments by position from Args and hands them to the terminal bridge, the updater or the
 * screenshot code. Async bodies are coroutines that await that work and return its CommandResult.
 * Sync bodies answer at once from updater state.
 */
#include "integrations/commands.hpp"

#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "integrations/screenshot.hpp"
#include "integrations/terminal_bridge.hpp"
#include "integrations/updater.hpp"

namespace pellomar::integrations {

void bind_commands(CommandTable& table) {
  using boost::asio::awaitable;
  // The dispatcher hands every body the application handle; the bridge reads
  // only the terminal's address from its settings.
  table.bind_async("open_in_tarvel", [](CommandContext ctx, Args a) -> awaitable<CommandResult> {
    co_return co_await open_in_tarvel(terminal_options(ctx.app->settings()), a.text(0), a.text(1), a.text(2));
  });
  // Arguments 0 and 1 are texts and argument 2 is optional. GET sends an empty body; terminal_post
  // differs only in sending argument 3 as the body.
  table.bind_async("terminal_get", [](CommandContext ctx, Args a) -> awaitable<CommandResult> {
    co_return co_await terminal_request(terminal_options(ctx.app->settings()), "GET", a.text(0), a.text(1),
                                        a.opt_text(2), {});
  });
  table.bind_async("terminal_post", [](CommandContext ctx, Args a) -> awaitable<CommandResult> {
    co_return co_await terminal_request(terminal_options(ctx.app->settings()), "POST", a.text(0), a.text(1),
                                        a.opt_text(2), a.text(3));
  });
  table.bind_async("manual_update", [](CommandContext ctx, Args a) -> awaitable<CommandResult> {
    UpdateOptions options;
    options.public_key = ctx.app->config().updater.pubkey;
    options.extra_ca_file = ctx.app->settings().extra_ca_file;
    options.running_version = ctx.app->config().version.to_string();
    // An absent argument 2 becomes an empty offered version. The log folder stays unset when the
    // application has no data folder.
    options.offered_version = a.opt_text(2).value_or("");
    if (auto dir = ctx.app->app_data_dir()) options.log_dir = std::move(*dir);
    co_return co_await manual_update(std::move(options), a.text(0), a.text(1));
  });
  table.bind_sync("take_update_failure", [](const CommandContext&, const Args&) {
    auto failure = take_update_failure();
    // Succeeds either way: with the stored failure as payload, or as an empty success when there
    // is none.
    return failure ? CommandResult::success(*failure) : CommandResult::success();
  });
  table.bind_sync("cancel_update", [](const CommandContext&, const Args&) {
    auto stopped = cancel_updates();
    if (!stopped) return CommandResult::failure(stopped.error());
    return CommandResult::success(*stopped);
  });
  table.bind_async("take_app_screenshot", [](CommandContext ctx, Args) -> awaitable<CommandResult> {
    // The empty options keep their defaults: the default screen capture, the private temporary
    // folder and a 300 ms settle.
    co_return co_await take_app_screenshot(*ctx.app, {});
  });
  table.bind_async("save_screenshot", [](CommandContext ctx, Args a) -> awaitable<CommandResult> {
    co_return co_await save_screenshot(*ctx.app, {}, a.text(0));
  });
}

}  // namespace pellomar::integrations
