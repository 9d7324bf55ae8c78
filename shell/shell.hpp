#pragma once
// The desktop shell: creates the window from the configuration, serves the
// page, carries commands and events over the script bridge and runs the main
// loop. run_shell returns only when the program ends.
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "shell/start_failure.hpp"

namespace pellomar::config {
struct AppConfig;
}

namespace pellomar {

class AppHandle;
class CommandTable;

struct ShellHooks {
  // Runs once on the main thread after the window exists; an error ends the program.
  std::function<std::optional<Error>(AppHandle&)> setup;
  // What the dialog says of a failed set-up step; without it, the error itself.
  std::function<shell::StartFailure(AppHandle&, const Error& error)> explain_setup_failure;
  const CommandTable* commands = nullptr;
};

// Returns the process exit code.
int run_shell(const config::AppConfig& config, ShellHooks hooks);

}  // namespace pellomar
