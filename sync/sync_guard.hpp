#pragma once
// One account synchronisation per exchange at a time. Two at once would
// each rewrite the same stretch of the journal from what they fetched, and
// the one that started first, finishing last, would put back what the other
// had already settled (a closed trade turned open again).
#include <string>

#include "platform/result.hpp"

namespace pellomar {
struct AppState;
}

namespace pellomar::sync {

inline constexpr const char* kSyncRunning = "Синхронизация уже идёт";

// Held for the whole of one synchronisation of `exchange` on `state`.
class SyncTicket {
 public:
  // The ticket, or kSyncRunning while another one of the exchange is held.
  static Result<SyncTicket> take(const AppState& state, std::string exchange);
  SyncTicket(SyncTicket&& other) noexcept;
  SyncTicket& operator=(SyncTicket&&) = delete;
  ~SyncTicket();

 private:
  SyncTicket(const AppState* state, std::string exchange) : state_(state), exchange_(std::move(exchange)) {}
  const AppState* state_;
  std::string exchange_;
};

}  // namespace pellomar::sync
