#pragma once
#include "host/command.hpp"

namespace pellomar::market {

// Binds this area's command bodies into the table.
void bind_commands(CommandTable& table);

}  // namespace pellomar::market
