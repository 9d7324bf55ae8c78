#pragma once
#include "host/command.hpp"

namespace pellomar {

// The full table of the page's commands with every body bound. A command whose
// area is not built yet rejects with a text saying so.
const CommandTable& command_table();

// The table with placeholder bodies only (tests of the surface itself).
CommandTable make_unbound_command_table();

std::string not_available_text(std::string_view command);

}  // namespace pellomar
