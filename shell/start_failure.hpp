#pragma once
// The program has no console: when it cannot start, a dialog says what
// failed, which file, and what the user can do, before the program ends.
#include <string>

namespace pellomar::shell {

class ShellProbe;

struct StartFailure {
  std::string headline;  // what failed, in one line
  std::string details;   // which file and what the user can do
};

// Shows the dialog and returns once the user has closed it. Needs GTK up.
// A test build's probe is told the texts the dialog shows.
void show_start_failure(const std::string& title, const StartFailure& failure, ShellProbe* probe);

// Brings the dialog that is up, if any, to the front. Main thread.
void raise_start_failure();

}  // namespace pellomar::shell
