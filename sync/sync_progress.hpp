#pragma once
// How far a synchronisation has come, said as it goes: to the page as the
// event "sync_progress" ({exchange, month} while the account's history is
// read window by window, {exchange, month, kind} while one more kind of its
// income is, {exchange, done, total} while the symbols' fills are), and to
// the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar {
class AppHandle;
}

namespace pellomar::sync {

class SyncProgress {
 public:
  // `activity`: the log lines' prefix, such as "[SYNC BINANCE]".
  SyncProgress(AppHandle& app, std::string exchange, std::string activity);

  // The history is read up to `reached` (epoch ms); said once a month. With
  // a `kind`, the income of one more kind is: "funding", "commission" or
  // "insurance" (liquidation clearance fees).
  void reached(std::int64_t reached_ms, std::string_view kind = {});
  // `done` of `total` symbols are read.
  void symbols(std::size_t done, std::size_t total);

 private:
  AppHandle& app_;
  std::string exchange_;
  std::string activity_;
  std::string said_;  // the kind and month said last
};

}  // namespace pellomar::sync
