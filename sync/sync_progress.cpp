#include "sync/sync_progress.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "platform/log.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

SyncProgress::SyncProgress(AppHandle& app, std::string exchange, std::string activity)
    : app_(app), exchange_(std::move(exchange)), activity_(std::move(activity)) {}

void SyncProgress::reached(std::int64_t reached_ms) {
  std::string month = fmt_date(reached_ms).substr(0, 7);
  if (month == month_) return;
  month_ = month;
  platform::log_out(fmt::format("{} История прочитана до {}", activity_, month));
  app_.emit("sync_progress", {{"exchange", exchange_}, {"month", std::move(month)}});
}

void SyncProgress::symbols(std::size_t done, std::size_t total) {
  platform::log_out(fmt::format("{} Монет прочитано: {} из {}", activity_, done, total));
  app_.emit("sync_progress", {{"exchange", exchange_}, {"done", done}, {"total", total}});
}

}  // namespace pellomar::sync
