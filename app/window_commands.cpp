#include "app/window_commands.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "platform/log.hpp"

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

}  // namespace

void bind_window_commands(CommandTable& table) {
  table.bind_sync("get_app_version", get_app_version);
  table.bind_sync("force_restore_window", force_restore_window);
  table.bind_sync("set_window_active", set_window_active);
}

}  // namespace pellomar
