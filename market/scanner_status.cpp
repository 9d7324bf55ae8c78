#include "market/scanner_status.hpp"

#include <algorithm>
#include <exception>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"

namespace pellomar::market {

nlohmann::json scanner_status_json(const ScannerStatus& status, std::int64_t now_ms) {
  nlohmann::json out{{"state", status.state}};
  if (status.state == "unreachable" || status.state == "degraded") {
    out["reason"] = status.reason;
    out["retryInMs"] = std::max<std::int64_t>(0, status.retry_at_ms - now_ms);
  }
  if (status.state == "connected" && status.resumed) out["resumed"] = true;
  return out;
}

void report_scanner_status(AppHandle& app, ScannerStatus status, std::int64_t now_ms) {
  AppState* state = app.state();
  if (!state) return;
  nlohmann::json payload;
  {
    auto stored = state->scanner_status.lock();
    // Every feed of a pass says it is up: one "connected" is enough.
    if (status.state == "connected" && stored->state == "connected") return;
    // "connecting" or "degraded" between an outage and its end keeps the
    // outage in mind; "degraded" alone is none (prices kept coming by REST).
    status.outage = status.state == "unreachable" ||
                    ((status.state == "connecting" || status.state == "degraded") && stored->outage);
    if (status.state == "connected") status.resumed = stored->outage;
    payload = scanner_status_json(status, now_ms);
    *stored = std::move(status);
  }
  try {
    app.emit("bot_scanner_status", payload);
  } catch (const std::exception&) {
  }
}

CommandResult get_scanner_status(AppState& state, std::int64_t now_ms) {
  const ScannerStatus status = *state.scanner_status.lock();
  return CommandResult::success_encoded(scanner_status_json(status, now_ms).dump());
}

CommandResult retry_scanner(AppState& state) {
  state.scanner_retry = true;
  return CommandResult::success();
}

}  // namespace pellomar::market
