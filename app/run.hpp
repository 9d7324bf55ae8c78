#pragma once

namespace pellomar {

// Builds the configuration on its own 8 MiB-stack thread, then runs the shell
// with the set-up step and the command table. Returns the exit code.
int run();

}  // namespace pellomar
