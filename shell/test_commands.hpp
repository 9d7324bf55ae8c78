#pragma once
// Commands that exist only in test builds (the loopback test host and the
// window's smoke build), never in the shipped program:
//   test:emit {event, payload | payloads, count = 1, perSecond = 0, replyFirst = false}
//       emits `count` events through the application's own emit path from a
//       worker thread, paced at `perSecond` (0: as fast as possible), and
//       resolves with the number emitted (with `replyFirst`, before the
//       first); with `payloads` (a list) the events take its payloads in
//       turn; payload objects get a `seq` field.
//   test:rss {}  resolves with the process's resident memory in KiB.
#include <memory>

#include "shell/bridge_router.hpp"

namespace pellomar {
class AppHandle;
}

namespace pellomar::shell {

// Takes the call when it is one of the above.
bool handle_test_command(AppHandle& app, const BridgeCall& call, std::shared_ptr<Reply> reply);

// VmRSS of this process in KiB; 0 when unknown.
long resident_kib();

}  // namespace pellomar::shell
