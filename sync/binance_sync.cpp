#include "sync/binance_sync.hpp"

#include <ctime>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "config/settings.hpp"
#include "platform/log.hpp"
#include "sync/aggregation.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/journal_replace.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

// One windowed fetch: the windows of a range, each asked once, and asked
// again in halves while its page comes back full.
struct Pager {
  const BinanceSource& source;
  std::string endpoint;
  std::function<QueryParams(std::int64_t from, std::int64_t to)> params;
  std::function<void(const json& page)> keep;      // a page of rows
  std::function<bool(const json& reply)> refused;  // an error object; true: the fetch ends
  BinanceRows& out;
  bool ended = false;
};

asio::awaitable<void> fetch_window(Pager& p, std::int64_t from, std::int64_t to) {
  if (p.source.pause_ms > 0) co_await sleep_for_ms(p.source.pause_ms);
  auto reply = co_await binance_get(p.source.client, p.endpoint, p.params(from, to), p.source.keys);
  if (!reply.value) {
    p.out.failure = std::move(reply.error);
    co_return;
  }
  const json& v = *reply.value;
  if (!v.is_array()) {
    if (p.refused(v)) p.ended = true;
    co_return;
  }
  // A full page may stand for more rows than it holds; halves of the window
  // hold fewer each. A one-millisecond window cannot be split further.
  if (v.size() >= kBinancePageSize && from < to) {
    const std::int64_t mid = from + (to - from) / 2;
    co_await fetch_window(p, from, mid);
    if (p.out.failure || p.ended) co_return;
    co_await fetch_window(p, mid + 1, to);
    co_return;
  }
  p.keep(v);
}

asio::awaitable<void> fetch_range(Pager& p, std::int64_t start, std::int64_t end, std::int64_t width) {
  for (std::int64_t from = start; from < end;) {
    const std::int64_t to = window_end(from, end, width);
    co_await fetch_window(p, from, to);
    if (p.out.failure || p.ended || to >= end) break;
    from = to + 1;
  }
}

QueryParams window_params(std::string first_name, std::string first_value, std::int64_t from, std::int64_t to) {
  return QueryParams{{std::move(first_name), std::move(first_value)},
                     {"limit", std::to_string(kBinancePageSize)},
                     {"startTime", std::to_string(from)},
                     {"endTime", std::to_string(to)}};
}

void remember_refusal(BinanceRows& out, const json& reply) {
  if (!out.refusal) out.refusal = reply;
}

bool is_delisted(const json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("code");
  return code != reply.end() && code->is_number_integer() && code->get<std::int64_t>() == kBinanceDelistedCode;
}

std::optional<std::int64_t> single_integer(storage::Db& db, const std::string& sql,
                                           std::optional<std::int64_t> param = std::nullopt) {
  auto st = db.prepare(sql);
  if (param) st.bind(1, *param);
  if (!st.step() || st.column_type(0) != storage::ColumnType::Integer) return std::nullopt;
  return st.column_int64(0);
}

// Stored records the range delete of `start` removes: every exit at or after
// it, and every still-open record.
const std::string kReplacedRecords = "exchange='binance' AND (exit_time >= ?1 OR exit_time = 0)";

}  // namespace

asio::awaitable<BinanceRows> binance_income(const BinanceSource& source, std::string income_type, std::int64_t start,
                                            std::int64_t end) {
  BinanceRows rows;
  std::unordered_set<json> seen;
  Pager p{source,
          source.host + "/fapi/v1/income",
          [&](std::int64_t from, std::int64_t to) { return window_params("incomeType", income_type, from, to); },
          [&](const json& page) {
            for (const auto& row : page)
              if (seen.insert(row).second) rows.rows.push_back(row);
          },
          [&](const json& reply) {
            remember_refusal(rows, reply);
            return false;
          },
          rows};
  co_await fetch_range(p, start, end, kBinanceIncomeWindowMs);
  co_return rows;
}

asio::awaitable<BinanceRows> binance_fills(const BinanceSource& source, std::string symbol, std::int64_t start,
                                           std::int64_t end) {
  BinanceRows rows;
  std::unordered_set<std::int64_t> seen;
  Pager p{source,
          source.host + "/fapi/v1/userTrades",
          [&](std::int64_t from, std::int64_t to) { return window_params("symbol", symbol, from, to); },
          [&](const json& page) {
            for (const auto& fill : page) {
              const std::int64_t id = fields::integer(fill, "id");
              if (id != 0 && !seen.insert(id).second) continue;
              rows.rows.push_back(fill);
            }
          },
          [&](const json& reply) {
            if (is_delisted(reply)) {
              platform::log_out(
                  fmt::format("[SYNC BINANCE] Монета {} удалена с биржи (делистинг). Пропускаем.", symbol));
              return true;
            }
            remember_refusal(rows, reply);
            return false;
          },
          rows};
  co_await fetch_range(p, start, end, kBinanceFillsWindowMs);
  co_return rows;
}

BinanceSyncPlan plan_binance_sync(storage::Db& db, std::int64_t start_time, std::int64_t end_time) {
  std::int64_t newest_exit = 0;
  try {
    newest_exit = single_integer(db, "SELECT COALESCE(MAX(exit_time), 0) FROM trades WHERE exchange='binance'")
                      .value_or(0);
  } catch (const storage::DbError&) {
    newest_exit = 0;
  }
  BinanceSyncPlan plan;
  plan.start = newest_exit > 0 ? newest_exit - kDayMs : saturating_sub(end_time, kBinanceFreshDepthMs);

  try {
    // A position that opened before the start and is stored as closed after
    // it (or is stored as still open) would be deleted and rebuilt from its
    // later fills alone: start at its entry instead. Moving back can reach
    // further spanning trades, so repeat until nothing moves.
    for (;;) {
      auto entry = single_integer(db,
                                  "SELECT MIN(entry_time) FROM trades WHERE exchange='binance' AND entry_time < ?1 "
                                  "AND (exit_time >= ?1 OR exit_time = 0)",
                                  plan.start);
      if (!entry) break;
      const std::int64_t moved = std::max(*entry, start_time);
      if (moved >= plan.start) break;
      plan.start = moved;
    }
    auto st = db.prepare("SELECT DISTINCT pair FROM trades WHERE " + kReplacedRecords);
    st.bind(1, plan.start);
    while (st.step())
      if (st.column_type(0) == storage::ColumnType::Text) plan.stored_pairs.insert(st.column_text(0));
  } catch (const storage::DbError&) {
    // An unreadable journal gives the plain start; nothing more to rebuild.
  }
  return plan;
}

void delete_binance_range(storage::Db& db, std::int64_t sync_start) {
  db.prepare("DELETE FROM fills WHERE trade_id IN (SELECT id FROM trades WHERE " + kReplacedRecords + ")")
      .bind(1, sync_start)
      .run();
  db.prepare("DELETE FROM trades WHERE " + kReplacedRecords).bind(1, sync_start).run();
}

std::string format_local_instant(std::int64_t epoch_ms) {
  std::int64_t seconds = epoch_ms / 1000;
  std::int64_t millis = epoch_ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  tzset();
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return fmt::format("{} ms", epoch_ms);
  const long offset = tm.tm_gmtoff;
  const long abs_offset = offset < 0 ? -offset : offset;
  const std::string fraction = millis ? fmt::format(".{:03}", millis) : std::string();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}:{:02}", 1900LL + tm.tm_year, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, offset < 0 ? '-' : '+',
                     abs_offset / 3600, abs_offset % 3600 / 60);
}

asio::awaitable<CommandResult> sync_binance(const AppHandle& app, AppState& state, std::int64_t start_time,
                                            std::int64_t end_time, BinanceSyncOptions options) {
  const KeyStore store = load_keys(app);
  auto found = store.find("binance");
  if (found == store.end()) co_return CommandResult::failure("Ключи не найдены");

  std::string error;
  auto client = net::HttpClient::create(std::move(options.http), error);
  if (!client) co_return CommandResult::failure(error);

  BinanceSyncPlan plan;
  {
    auto db = state.db.lock();
    if (db.poisoned()) co_return CommandResult::failure(kPoisonedLock);
    plan = plan_binance_sync(*db, start_time, end_time);
  }
  const std::int64_t start = plan.start;
  platform::log_out("[SYNC BINANCE] Инкрементальная синхронизация с " + format_local_instant(start));

  const BinanceSource source{*client, app.settings().binance_futures_rest, found->second, options.pause_ms};
  auto realised = co_await binance_income(source, "REALIZED_PNL", start, end_time);
  if (realised.failure) co_return CommandResult::failure(*realised.failure);
  if (realised.rows.empty()) {
    // Wrong keys end here too: every income reply is then an error object.
    platform::log_out("[SYNC BINANCE] Новых сделок нет.");
    co_return CommandResult::success_encoded("[]");
  }
  auto funding = co_await binance_income(source, "FUNDING_FEE", start, end_time);
  if (funding.failure) co_return CommandResult::failure(*funding.failure);

  // Stored records of the range are rebuilt too, even if their symbol
  // realised nothing since the start (a position still open).
  std::set<std::string> symbols;
  for (const auto& row : realised.rows) {
    auto symbol = row.find("symbol");
    if (symbol != row.end() && symbol->is_string()) symbols.insert(symbol->get<std::string>());
  }
  for (const auto& pair : plan.stored_pairs)
    if (!pair.empty()) symbols.insert(pair);

  std::optional<json> refusal = realised.refusal ? realised.refusal : funding.refusal;
  std::vector<json> fills;
  for (const auto& symbol : symbols) {
    auto got = co_await binance_fills(source, symbol, start, end_time);
    if (got.failure) co_return CommandResult::failure(*got.failure);
    if (!refusal && got.refusal) refusal = std::move(got.refusal);
    fills.insert(fills.end(), std::make_move_iterator(got.rows.begin()), std::make_move_iterator(got.rows.end()));
  }
  // A refused window leaves a gap: rewriting the range from the rest would
  // lose its trades for good. Keep the journal and say why.
  if (refusal) co_return CommandResult::failure("Binance ошибка: " + diagnostic_form(*refusal));

  auto trades = agg_binance(fills);
  fills.clear();
  match_binance_funding(trades, funding.rows);
  co_return replace_journal_range(
      state, [start](storage::Db& db) { delete_binance_range(db, start); }, trades);
}

asio::awaitable<CommandResult> sync_binance_command(CommandContext ctx, Args args) {
  // startTime only bounds how far back the start may move; see plan_binance_sync.
  BinanceSyncOptions options;
  options.http = net::client_options(ctx.app->settings());
  co_return co_await sync_binance(*ctx.app, *ctx.state, args.i64(0), args.i64(1), std::move(options));
}

}  // namespace pellomar::sync
