#pragma once
// Journal statistics: the per-date rows kept in `daily_stats` and the summary
// over all trades. Functions throw DbError with SQLite's text on failure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/record_json.hpp"

namespace pellomar::storage {

struct DailyStat {
  std::string date;
  double total_pnl = 0;
  std::int64_t total_trades = 0;
  std::int64_t win_count = 0;
  std::int64_t loss_count = 0;
  double winrate = 0;  // percent, not rounded
  double cumulative_pnl = 0;
  bool operator==(const DailyStat&) const = default;
};

struct Stats {
  std::int64_t total = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double winrate = 0;
  double total_pnl = 0;
  double avg_win = 0;
  double avg_loss = 0;
  std::string profit_factor;
  bool operator==(const Stats&) const = default;
};

template <class V>
void visit_fields(const DailyStat& d, V& v) {
  v("date", d.date);
  v("totalPnl", d.total_pnl);
  v("totalTrades", d.total_trades);
  v("winCount", d.win_count);
  v("lossCount", d.loss_count);
  v("winrate", d.winrate);
  v("cumulativePnl", d.cumulative_pnl);
}

template <class V>
void visit_fields(const Stats& s, V& v) {
  v("total", s.total);
  v("wins", s.wins);
  v("losses", s.losses);
  v("winrate", s.winrate);
  v("totalPnl", s.total_pnl);
  v("avgWin", s.avg_win);
  v("avgLoss", s.avg_loss);
  v("profitFactor", s.profit_factor);
}

// Rebuilds `daily_stats` whole from `trades`; all or nothing, nesting inside
// the caller's transaction. A trade whose pnl is not a number (stored as NULL)
// counts as a trade of its day but adds nothing to the day's sum.
void recalc(Db& db);
// The same rows as recalc, rebuilt only from `from_date` on: the rows of
// earlier dates and their running total stand (a sync changes its last days,
// not years of them). An empty `from_date` rebuilds every row.
void recalc_from(Db& db, std::string_view from_date);

// The kept rows, oldest date first.
std::vector<DailyStat> load_daily_stats(Db& db);

// The summary over all trades.
Stats compute_stats(Db& db);

// The profit factor, gross profit / |gross loss| (sums of the winning and of
// the losing trades), as the shortest plain decimal that reads back to the
// same double ("1.5", "3"), or "—" when |gross_loss| is 0.001 or less.
std::string profit_factor_text(double gross_profit, double gross_loss);

}  // namespace pellomar::storage
