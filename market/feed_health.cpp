/*
 * Keeps one entry per feed under a single mutex and, after each change that matters, folds all
 * entries into one scanner status. expect resets a feed to Connecting without reporting, while up
 * and down overwrite the entry and then report. A feed that was never expected stays Absent and
 * never holds back "connected".
 */
#include "market/feed_health.hpp"

#include "market/scanner_status.hpp"

namespace pellomar::market {

void FeedHealth::expect(Feed feed) {
  std::lock_guard lock(mutex_);
  feeds_[static_cast<std::size_t>(feed)] = Entry{State::Connecting, {}, 0};
}

void FeedHealth::up(Feed feed) {
  std::lock_guard lock(mutex_);
  Entry& e = feeds_[static_cast<std::size_t>(feed)];
  // A feed that is already up returns without reporting, so each poll answer does not send
  // "connected" again.
  if (e.state == State::Up) return;
  e = Entry{State::Up, {}, 0};
  report();
}

void FeedHealth::down(Feed feed, std::string reason, std::int64_t retry_in_ms) {
  std::lock_guard lock(mutex_);
  // The retry time is stored as an absolute clock value: now at 1,000,000 with a retry of 5,000
  // stores 1,005,000.
  feeds_[static_cast<std::size_t>(feed)] = Entry{State::Down, std::move(reason), clock_.now_ms() + retry_in_ms};
  report();
}

void FeedHealth::report() {
  bool all_up = true;
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    const Entry& e = feeds_[i];
    // A Down feed other than spot wins over everything else. Because the scan runs in enum order,
    // Futures' reason is shown before Bybit's.
    if (e.state == State::Down && static_cast<Feed>(i) != Feed::Spot) {
      report_scanner_status(app_, ScannerStatus{"unreachable", e.reason, e.retry_at_ms}, clock_.now_ms());
      return;
    }
    if (e.state == State::Connecting) all_up = false;
  }
  const Entry& spot = feeds_[static_cast<std::size_t>(Feed::Spot)];
  if (spot.state == State::Down) {
    // The poll carries the stream's coins while it answers: prices still
    // come, a poll cycle old. Without an answer of the poll yet, nothing comes.
    const bool covered = feeds_[static_cast<std::size_t>(Feed::Futures)].state == State::Up;
    report_scanner_status(app_, ScannerStatus{covered ? "degraded" : "unreachable", spot.reason, spot.retry_at_ms},
                          clock_.now_ms());
    return;
  }
  // With nothing down but any feed Connecting, no status is sent and the previous one stays.
  if (all_up) report_scanner_status(app_, ScannerStatus{"connected"}, clock_.now_ms());
}

}  // namespace pellomar::market
