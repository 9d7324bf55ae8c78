#include "market/commands.hpp"

namespace pellomar::market {

void bind_commands(CommandTable& table) { (void)table; }

}  // namespace pellomar::market
