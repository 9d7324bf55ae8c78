#pragma once
// The loopback test host: the program without its window, for browser tests
// and outside checks. It serves the embedded assets over HTTP on 127.0.0.1
// and carries the same bridge over a WebSocket, with the real back-end
// behind it. Test builds only; never part of the shipped program.
//
// Interface (fixed, outside clients rely on it):
//   - when ready, one line on stdout:
//       PELLOMAR_TESTHOST http://127.0.0.1:PORT/index.html?token=TOKEN
//   - the page at that origin; HTML pages get the bridge script
//     /__pellomar/bridge.js (WebSocket transport);
//   - the bridge: WebSocket at /bridge?token=TOKEN, JSON text frames:
//       call   {"id":N,"cmd":"name","args":{...}}
//       reply  {"id":N,"ok":true,"value":V} | {"id":N,"ok":false,"error":"text"}
//       event  {"event":"name","payload":P}
//     A connection gets events at once, except the page's own
//     (/bridge?page=1&token=...), which gets them after it calls
//     "plugin:bridge|ready", as in the window.
//   - a wrong or missing token, a Host other than 127.0.0.1:PORT, or an
//     Origin other than the host's own is refused before any command runs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace pellomar {
class AppHandle;
class CommandTable;
namespace config {
struct AppConfig;
}
}  // namespace pellomar

namespace pellomar::shell {

using SetupStep = std::function<std::optional<Error>(AppHandle&)>;

// Runs until the process is ended. Returns an exit code when it cannot start.
int run_loopback_host(const config::AppConfig& config, const CommandTable& commands,
                      const std::filesystem::path& data_dir, SetupStep setup);

}  // namespace pellomar::shell
