/*
 * Reports how far a synchronisation has come, to the log and as "sync_progress" events to the app.
 * reached() reports only when its kind-and-month text differs from the one kept in said_, so a
 * read that moves several times within one month reports once. symbols() keeps no state and
 * reports on every call.
 */
#include "sync/sync_progress.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "platform/log.hpp"
#include "sync/trade_records.hpp"

namespace pellomar::sync {

SyncProgress::SyncProgress(AppHandle& app, std::string exchange, std::string activity)
    : app_(app), exchange_(std::move(exchange)), activity_(std::move(activity)) {}

namespace {
// The history of what, in the log's words.
std::string_view history_of(std::string_view kind) {
  if (kind == "funding") return "История фандинга";
  if (kind == "commission") return "История комиссий";
  if (kind == "insurance") return "История ликвидационных сборов";
  // An empty or unknown kind falls back to the generic heading.
  return "История";
}
}  // namespace

void SyncProgress::reached(std::int64_t reached_ms, std::string_view kind) {
  // The first seven characters of the formatted date serve as the month, so instants inside one
  // month give the same text.
  std::string month = fmt_date(reached_ms).substr(0, 7);
  std::string said = std::string(kind) + " " + month;
  // The kind is part of the text compared, so the same month read for two different kinds is
  // reported twice.
  if (said == said_) return;
  said_ = std::move(said);
  platform::log_out(fmt::format("{} {} прочитана до {}", activity_, history_of(kind), month));
  nlohmann::json event{{"exchange", exchange_}, {"month", std::move(month)}};
  // The account's own history passes no kind, so its events carry only exchange and month.
  if (!kind.empty()) event["kind"] = kind;
  app_.emit("sync_progress", event);
}

void SyncProgress::symbols(std::size_t done, std::size_t total) {
  platform::log_out(fmt::format("{} Монет прочитано: {} из {}", activity_, done, total));
  // Unlike reached(), a repeated count is emitted again.
  app_.emit("sync_progress", {{"exchange", exchange_}, {"done", done}, {"total", total}});
}

}  // namespace pellomar::sync
