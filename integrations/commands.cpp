#include "integrations/commands.hpp"

namespace pellomar::integrations {

void bind_commands(CommandTable& table) { (void)table; }

}  // namespace pellomar::integrations
