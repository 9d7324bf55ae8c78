// The shipped program has no probe. Kept alone in its file so that a test
// build's own shell_probe() replaces it at link time.
#include "shell/probe.hpp"

namespace pellomar::shell {

ShellProbe* shell_probe() { return nullptr; }

}  // namespace pellomar::shell
