#include "storage/commands.hpp"

namespace pellomar::storage {

void bind_commands(CommandTable& table) { (void)table; }

}  // namespace pellomar::storage
