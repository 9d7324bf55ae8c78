#pragma once
#include "host/command.hpp"

namespace pellomar::integrations {

// Binds this area's command bodies into the table.
void bind_commands(CommandTable& table);

}  // namespace pellomar::integrations
