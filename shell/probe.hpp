#pragma once
// The hook through which a test build of the window (pellomar-smoke) drives
// the page. The shipped program links probe_none.cpp, whose shell_probe()
// returns null: it has no test commands, runs no test script and reads no
// command line or environment.
#include <memory>
#include <string>

#include "shell/bridge_router.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::shell {

// What the window offers a probe.
class ProbeHost {
 public:
  virtual ~ProbeHost() = default;
  // Closes the main window as the user would; the program then ends.
  virtual void close_main_window(int delay_ms) = 0;
  // Minimises the main window as the user would.
  virtual void iconify_main_window() = 0;
  // Unmaps the main window without minimising it, as a move to another
  // workspace does.
  virtual void hide_main_window() = 0;
  // What the window system says of the main window: mapped, iconified,
  // active (has the focus), and whether the feeds count it as shown, as a
  // JSON object.
  virtual std::string main_window_state() = 0;
};

class ShellProbe {
 public:
  virtual ~ShellProbe() = default;
  // The body of an async function run in the page once its first load has
  // finished; empty for none. Its result goes to report() as JSON.
  virtual std::string page_script() = 0;
  virtual void report(const std::string& result_json) = 0;
  // Test-only commands; true when the probe took the call.
  virtual bool handle(AppHandle& app, ProbeHost& host, const BridgeCall& call, std::shared_ptr<Reply> reply) = 0;
  // Echo the page's console on standard output.
  virtual bool echo_console() { return true; }
  // A point of the window's start-up (the start-up bench lays them out on
  // one time line); `name` may carry a detail such as the asset's path.
  virtual void mark(const std::string& name) { (void)name; }
  // A dialog of the shell is on screen: its title and texts as a JSON object.
  virtual void dialog_shown(const std::string& json) { (void)json; }
};

ShellProbe* shell_probe();

}  // namespace pellomar::shell
