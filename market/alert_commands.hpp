#pragma once
#include "host/command.hpp"

namespace pellomar::market {

// Binds play_native_sound and send_proximity_push.
void bind_alert_commands(CommandTable& table);

}  // namespace pellomar::market
