#pragma once
// Calls a command the way the bridge does: by name, with its arguments as the
// JSON text the page sends, through a command table.
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "cpp/support/fake_app.hpp"

namespace pellomar::test {

// Dispatches `name` through `table` (the program's own by default) and
// expects the table to know it. The reply is returned as it stands: a
// synchronous command's is settled, an asynchronous one's may still be on its
// way (wait() on it).
std::shared_ptr<RecordingReply> call_command(AppHandle& app, std::string_view name, std::string args = "{}",
                                             const CommandTable& table = command_table());

}  // namespace pellomar::test
