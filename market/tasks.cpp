#include "market/tasks.hpp"

namespace pellomar::market {

// The scanner and the tracker are not built yet: nothing to start.
void start_scanner_task(AppHandle&, std::filesystem::path) {}
void start_proximity_tracker(AppHandle&, std::filesystem::path) {}

}  // namespace pellomar::market
