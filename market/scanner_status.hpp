#pragma once
// What the screener is told of the scanner's connection to its exchange:
// connecting, connected, degraded (the spot stream down while REST carries its
// prices) or unreachable, with the reason and the time of the next try. The event "bot_scanner_status" carries each change; the page
// asks with get_scanner_status when it starts, since an event sent before it
// listens is lost, and retry_scanner starts the next pass at once.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "host/state_types.hpp"

namespace pellomar {
class AppHandle;
struct AppState;
}  // namespace pellomar

namespace pellomar::market {

// {"state", for "unreachable" and "degraded" (the spot stream down, its coins
// polled) "reason" and "retryInMs" (never below 0), and
// "resumed": true on the "connected" that ends an outage: what the page
// received before it has a gap, so its series are to be loaded again}.
nlohmann::json scanner_status_json(const ScannerStatus& status, std::int64_t now_ms);

// Stores the status and emits it; a failure to emit is ignored. A
// "connected" already in force is not said again.
void report_scanner_status(AppHandle& app, ScannerStatus status, std::int64_t now_ms);

CommandResult get_scanner_status(AppState& state, std::int64_t now_ms);
CommandResult retry_scanner(AppState& state);

}  // namespace pellomar::market
