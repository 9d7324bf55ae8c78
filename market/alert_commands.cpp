/*
 * Registers two asynchronous commands on the command table: play_native_sound passes the app
 * handle, a text and a float argument to the sound code, and send_proximity_push passes two text
 * arguments to the desktop notifier.
 */
#include "market/alert_commands.hpp"

#include "host/app_handle.hpp"
#include "market/notification_commands.hpp"
#include "market/sound_commands.hpp"
#include "platform/notifier.hpp"

namespace pellomar::market {

void bind_alert_commands(CommandTable& table) {
  table.bind_async("play_native_sound", [](CommandContext ctx, Args args) -> boost::asio::awaitable<CommandResult> {
    co_return play_native_sound(*ctx.app, args.text(0), args.f32(1));
  });
  table.bind_async("send_proximity_push", [](CommandContext, Args args) -> boost::asio::awaitable<CommandResult> {
    co_return send_proximity_push(platform::desktop_notifier(), args.text(0), args.text(1));
  });
}

}  // namespace pellomar::market
