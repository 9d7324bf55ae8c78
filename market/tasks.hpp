#pragma once
// The two long-running market tasks started by the set-up step.
#include <filesystem>

namespace pellomar {
class AppHandle;
}

namespace pellomar::market {

// The scanner loop (one pass at a time) and the level proximity tracker. Each
// runs on the asynchronous runtime with its own connections to `db_path`.
void start_scanner_task(AppHandle& app, std::filesystem::path db_path);
void start_proximity_tracker(AppHandle& app, std::filesystem::path db_path);

}  // namespace pellomar::market
