/*
 * A process-wide set of (state, exchange) pairs under one mutex. take() adds the pair or fails
 * when it is already present, and the destructor removes it.
 */
#include "sync/sync_guard.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace pellomar::sync {
namespace {

std::mutex running_mutex;
std::set<std::pair<const AppState*, std::string>> running;

}  // namespace

Result<SyncTicket> SyncTicket::take(const AppState& state, std::string exchange) {
  std::lock_guard lock(running_mutex);
  if (!running.emplace(&state, exchange).second) return Error{kSyncRunning};
  return SyncTicket(&state, std::move(exchange));
}

SyncTicket::SyncTicket(SyncTicket&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), exchange_(std::move(other.exchange_)) {}

SyncTicket::~SyncTicket() {
  if (!state_) return;
  std::lock_guard lock(running_mutex);
  running.erase({state_, exchange_});
}

}  // namespace pellomar::sync
