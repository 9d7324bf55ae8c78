#include "storage/stats.hpp"

#include <charconv>
#include <cmath>

#include "storage/columns.hpp"

// The statistics read a stored number as the page does, which receives a
// value that is not finite as null: NULL (what SQLite keeps of a NaN) and the
// infinities are no number.
#define FINITE_MAX "1.7976931348623157e308"
#define IS_NUMBER(x) "abs(" x ")<=" FINITE_MAX
#define OR_ZERO(x) "(CASE WHEN " IS_NUMBER(x) " THEN " x " ELSE 0 END)"
#define POSITIVE(x) "(" x ">0 AND " x "<=" FINITE_MAX ")"
// A trade's funding as the account's income: Binance stores its income rows'
// amounts (a payment negative), Bybit its funding executions' fees (a payment
// positive).
#define FUNDING_INCOME "(CASE WHEN lower(exchange)='bybit' THEN -" OR_ZERO("funding") " ELSE " OR_ZERO("funding") " END)"
// A trade's net profit, the page's journal rule too. A pnl other than 0 is
// Binance's price difference, so a closed one pays its fees and takes its
// funding, or Bybit's closed PnL, already net. Without one, a trade with
// prices is worked from them: a Bybit trade whose closed-PnL record never
// came, a Binance close at break-even, a record without a pnl.
#define NET_PNL                                                                                                    \
  "(CASE WHEN pnl<>0 AND " IS_NUMBER("pnl") " THEN "                                                               \
  "(CASE WHEN lower(exchange)='binance' AND exit_time>0 THEN pnl-" OR_ZERO("commission") "+" FUNDING_INCOME         \
  " ELSE pnl END) "                                                                                                \
  "WHEN " POSITIVE("entry_price") " AND " POSITIVE("exit_price") " AND " POSITIVE("volume") " THEN "               \
  "(CASE WHEN instr(lower(side),'long')>0 OR instr(lower(side),'buy')>0 THEN exit_price-entry_price "             \
  "ELSE entry_price-exit_price END)*(volume/entry_price)-" OR_ZERO("commission") "+" FUNDING_INCOME " "            \
  "ELSE 0 END)"

namespace pellomar::storage {
namespace {

double percent(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 0.0;
}

// The value of a one-row aggregate query.
Stmt one_row(Db& db, const char* sql) {
  Stmt stmt = db.prepare(sql);
  if (!stmt.step()) throw DbError("Query returned no rows");
  return stmt;
}

}  // namespace

namespace {

// The daily rows from `from_date` on (every row when empty), carried on from
// the running total of the row before.
void rebuild_days(Db& db, std::string_view from_date) {
  Savepoint tx(db, "recalc");
  double running = 0;
  if (from_date.empty()) {
    db.exec("DELETE FROM daily_stats");
  } else {
    db.prepare("DELETE FROM daily_stats WHERE date>=?1").bind(1, from_date).run();
    Stmt before = db.prepare("SELECT cumulative_pnl FROM daily_stats WHERE date<?1 ORDER BY date DESC LIMIT 1");
    before.bind(1, from_date);
    if (before.step()) running = read_written_real(before, 0);
  }
  // Two statements, so that the one from a date reads through the date index.
  Stmt days = db.prepare(
      from_date.empty()
          ? "SELECT date,TOTAL(net),COUNT(*),SUM(CASE WHEN net>0 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN net<0 THEN 1 ELSE 0 END) FROM (SELECT date," NET_PNL " AS net FROM trades) "
            "GROUP BY date ORDER BY date"
          : "SELECT date,TOTAL(net),COUNT(*),SUM(CASE WHEN net>0 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN net<0 THEN 1 ELSE 0 END) FROM (SELECT date," NET_PNL " AS net FROM trades WHERE date>=?1) "
            "GROUP BY date ORDER BY date");
  if (!from_date.empty()) days.bind(1, from_date);
  Stmt insert = db.prepare(
      "INSERT INTO daily_stats (date,total_pnl,total_trades,win_count,loss_count,winrate,cumulative_pnl) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7)");
  while (days.step()) {
    DailyStat d;
    d.date = read_text(days, 0);
    d.total_pnl = read_written_real(days, 1);
    d.total_trades = read_int64(days, 2);
    d.win_count = read_int64(days, 3);
    d.loss_count = read_int64(days, 4);
    running += d.total_pnl;
    insert.reset();
    insert.bind(1, d.date)
        .bind(2, d.total_pnl)
        .bind(3, d.total_trades)
        .bind(4, d.win_count)
        .bind(5, d.loss_count)
        .bind(6, percent(d.win_count, d.total_trades))
        .bind(7, running)
        .run();
  }
  tx.commit();
}

}  // namespace

void recalc(Db& db) { rebuild_days(db, {}); }

void recalc_from(Db& db, std::string_view from_date) { rebuild_days(db, from_date); }

std::vector<DailyStat> load_daily_stats(Db& db) {
  Stmt rows = db.prepare(
      "SELECT date,total_pnl,total_trades,win_count,loss_count,winrate,cumulative_pnl FROM daily_stats ORDER BY date");
  std::vector<DailyStat> out;
  while (rows.step()) {
    DailyStat d;
    d.date = read_text(rows, 0);
    d.total_pnl = read_written_real(rows, 1);
    d.total_trades = read_int64(rows, 2);
    d.win_count = read_int64(rows, 3);
    d.loss_count = read_int64(rows, 4);
    d.winrate = read_written_real(rows, 5);
    d.cumulative_pnl = read_written_real(rows, 6);
    out.push_back(std::move(d));
  }
  return out;
}

Stats compute_stats(Db& db) {
  // One read of the journal: each trade's net profit worked once (the CTE is
  // materialised, so the expression is not repeated in every aggregate). A
  // page asks this after every sync, on journals of years.
  Stmt row = one_row(db,
                     "WITH n AS MATERIALIZED (SELECT " NET_PNL " AS v FROM trades) SELECT COUNT(*), COALESCE(SUM(v),0), "
                     "COUNT(CASE WHEN v>0 THEN 1 END), COUNT(CASE WHEN v<0 THEN 1 END), "
                     "COALESCE(AVG(CASE WHEN v>0 THEN v END),0), COALESCE(AVG(CASE WHEN v<0 THEN v END),0), "
                     "COALESCE(SUM(CASE WHEN v>0 THEN v END),0), COALESCE(SUM(CASE WHEN v<0 THEN v END),0) FROM n");
  Stats s;
  s.total = read_int64(row, 0);
  s.total_pnl = read_real(row, 1);
  s.wins = read_int64(row, 2);
  s.losses = read_int64(row, 3);
  s.avg_win = read_real(row, 4);
  s.avg_loss = read_real(row, 5);
  s.winrate = percent(s.wins, s.total);
  s.profit_factor = profit_factor_text(read_real(row, 6), read_real(row, 7));
  return s;
}

std::string profit_factor_text(double gross_profit, double gross_loss) {
  const double loss = std::fabs(gross_loss);
  if (!(loss > 0.001)) return "—";
  // Fixed notation without a precision: the shortest digits that read back.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, gross_profit / loss, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

}  // namespace pellomar::storage

#undef NET_PNL
#undef FUNDING_INCOME
#undef POSITIVE
#undef OR_ZERO
#undef IS_NUMBER
#undef FINITE_MAX
