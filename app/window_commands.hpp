#pragma once
#include "host/command.hpp"

namespace pellomar {

// How long force_restore_window keeps the window above the others.
inline constexpr int kAlwaysOnTopReleaseMs = 150;

void bind_window_commands(CommandTable& table);

}  // namespace pellomar
