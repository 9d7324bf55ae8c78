#include "sync/commands.hpp"

namespace pellomar::sync {

void bind_commands(CommandTable& table) { (void)table; }

}  // namespace pellomar::sync
