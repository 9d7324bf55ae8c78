#pragma once
// Routes the page's calls: the shell's own operations (checked against the
// configuration's grant), the page's ready announcement, and the command
// table through the dispatcher. Transport-neutral: the window and the
// loopback test host both use it. Runs on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/command.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/event_queue.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::shell {

// Opens an address in the desktop's default browser and settles `reply`.
using OpenExternal = std::function<void(const std::string& url, std::shared_ptr<Reply> reply)>;
// Extra commands of test builds; returns true when it took the call.
using ExtraCommands = std::function<bool(const BridgeCall& call, std::shared_ptr<Reply> reply)>;

class BridgeRouter {
 public:
  BridgeRouter(AppHandle& app, const CommandTable& table, OpenExternal open);

  void set_extra(ExtraCommands extra) { extra_ = std::move(extra); }

  // Handles one call from the page whose events are `events`. Calls that
  // arrive before setup_done() wait and are handled, in order, after it.
  void handle(BridgeCall call, std::shared_ptr<EventQueue> events, std::shared_ptr<Reply> reply);

  // The set-up step has registered the application state.
  void setup_done();

 private:
  struct Waiting {
    BridgeCall call;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<Reply> reply;
  };
  void route(const BridgeCall& call, EventQueue& events, std::shared_ptr<Reply> reply);
  void shell_op(const std::string& op, const BridgeCall& call, std::shared_ptr<Reply> reply);

  AppHandle& app_;
  const CommandTable& table_;
  OpenExternal open_;
  ExtraCommands extra_;
  bool setup_done_ = false;
  std::vector<Waiting> waiting_;
};

}  // namespace pellomar::shell
