#include "app/window_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "platform/log.hpp"
#include "shell/web_data.hpp"

namespace pellomar {
namespace {

CommandResult get_app_version(const CommandContext& ctx, const Args&) {
  return CommandResult::success(ctx.app->config().version.to_string());
}

CommandResult force_restore_window(const CommandContext& ctx, const Args&) {
  auto window = ctx.app->window(config::kMainWindow);
  if (!window) return CommandResult::success();
  // Each step is tried whatever the one before it did.
  window->show();
  window->unminimize();
  window->set_focus();
  window->set_always_on_top(true);
  // Released from the main loop rather than a thread of its own: the window
  // may only be touched on the main thread anyway.
  ctx.app->run_on_main([window] { window->set_always_on_top(false); }, kAlwaysOnTopReleaseMs);
  return CommandResult::success();
}

CommandResult set_window_active(const CommandContext& ctx, const Args& args) {
  bool active = args.boolean(0);
  ctx.state->window_active.store(active);
  platform::log_out(fmt::format("[WINDOW] Активность окна: {}", active));
  return CommandResult::success();
}

// Whether the page's store can still take writes (room on its disk, a folder
// it may write): the browser takes a write it then cannot save without a word.
CommandResult check_page_store(const CommandContext& ctx, const Args&) {
  auto dir = ctx.app->app_data_dir();
  if (!dir) return CommandResult::success(nlohmann::json{{"ok", true}});
  auto failure = shell::check_web_data(*dir / "webdata", shell::kWebDataSessionMarginBytes, false);
  if (!failure) return CommandResult::success(nlohmann::json{{"ok", true}});
  platform::log_err("[SHELL] the page's store cannot take writes: " + failure->details);
  return CommandResult::success(nlohmann::json{{"ok", false}, {"reason", failure->details}});
}

}  // namespace

void bind_window_commands(CommandTable& table) {
  table.bind_sync("check_page_store", check_page_store);
  table.bind_sync("get_app_version", get_app_version);
  table.bind_sync("force_restore_window", force_restore_window);
  table.bind_sync("set_window_active", set_window_active);
}

}  // namespace pellomar
