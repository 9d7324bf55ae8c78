/*
 * Synchronises a Bybit account into the journal: plan_sync picks the start, then closed-PnL
 * records are read in 7-day windows page by page, and the symbols they name, the symbols open now
 * and the plan's stored pairs each have their executions read. The executions are aggregated into
 * trades inside replace_journal_range, and profits from the closed-PnL records are then matched
 * onto those trades. Every request of one sync goes through the same BybitSource, whose mutable
 * waited_ms, clock_offset and pace are shared. The rate-limit budget therefore covers the whole
 * sync, not each request. Any failed fetch ends the command before the journal is touched.
 */
#include "sync/bybit_sync.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "sync/aggregation.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/journal_replace.hpp"
#include "sync/record_fields.hpp"
#include "sync/sync_guard.hpp"
#include "sync/sync_progress.hpp"
#include "sync/sync_start.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

// Only a retCode of exactly 0 counts as accepted; every other value is a refusal.
bool accepted(const json& reply) { return fields::whole_number(reply, "retCode") == 0; }

// Answers nullptr when "result" is missing or not an object, or when it lacks the member. Callers
// then read no list and treat the cursor as ended.
const json* result_member(const json& reply, const char* name) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  auto it = result->find(name);
  return it == result->end() ? nullptr : &*it;
}

// How long to wait before asking again after a rate-limit answer; nullopt
// once the budget is spent.
std::optional<long long> rate_limit_pause(const BybitSource& source, const JsonResult& reply) {
  // A reply that is not an object is not a rate limit; the caller goes on to accepted() and fails
  // there.
  if (!reply.value || !reply.value->is_object()) return std::nullopt;
  if (fields::integer(*reply.value, "retCode") != kBybitRateLimitCode) return std::nullopt;
  // Example: limit_reset_ms at now + 2000 gives 2010 ms. A reset already passed is clamped up to
  // 100, and one far ahead is clamped down to 10,000.
  long long wait = 100;
  if (reply.limits.limit_reset_ms > 0)
    wait = std::clamp<long long>(reply.limits.limit_reset_ms - source.pace.clock().now_ms() + 10, 100, 10'000);
  // The budget is checked before adding. With 59,950 ms spent of 60,000, a 100 ms wait answers
  // nullopt, and the reply then fails in accepted() with its retMsg.
  if (source.waited_ms + wait > source.rate_limit_wait_ms) return std::nullopt;
  source.waited_ms += wait;
  return wait;
}

// One list read page by page while Bybit hands out a cursor. `params` gives
// the list's parameters; `take` sees every element and says whether it kept
// it. Answers how many were kept.
asio::awaitable<Result<std::size_t>> fetch_pages(const BybitSource& source, const std::string& path,
                                                 const QueryParams& params, const std::function<bool(const json&)>& take) {
  const std::string endpoint = source.host + path;
  std::size_t kept = 0;
  std::string cursor;
  // Every cursor handed out so far, kept to catch a loop.
  std::unordered_set<std::string> cursors;
  for (;;) {
    // A fresh copy per page, so only the current cursor is sent, never those of earlier pages.
    QueryParams page = params;
    if (!cursor.empty()) page.emplace_back("cursor", cursor);
    auto reply = co_await bybit_get(source.client, endpoint, page, source.keys, platform::system_clock(),
                                    &source.clock_offset, &source.pace);
    if (!reply.value) co_return Error{std::move(reply.error)};
    if (auto pause = rate_limit_pause(source, reply)) {
      co_await source.pace.wait(*pause);
      // The cursor is unchanged, so the same page is asked for again.
      continue;  // the same page again
    }
    const json& v = *reply.value;
    if (!accepted(v)) co_return Error{"Bybit ошибка: " + refusal_message(v, "retMsg", reply.body_bytes)};
    if (const json* list = result_member(v, "list"); list && list->is_array()) {
      // If non_record_refusal answers a message for this list, the whole fetch fails with it.
      if (auto unread = non_record_refusal("Bybit", path, *list)) co_return Error{std::move(*unread)};
      // take's bool adds as 0 or 1, so only kept elements are counted.
      for (const auto& element : *list) kept += take(element);
    }
    const json* next = result_member(v, "nextPageCursor");
    // A missing or non-string cursor ends paging the same way an empty one does.
    cursor = next && next->is_string() ? next->get<std::string>() : std::string();
    if (cursor.empty()) co_return kept;
    if (!cursors.insert(cursor).second) {
      // The same page again and again: the rest of the list is out of
      // reach, and following the cursor would never end.
      std::string where;
      for (const auto& [name, value] : params)
        if (name == "startTime" || name == "endTime") where += (where.empty() ? ", окно " : "–") + value;
      co_return Error{fmt::format("Bybit ошибка: биржа повторила курсор страницы ({}{}); журнал не изменён", path,
                                  where)};
    }
  }
}

// The windows of a range, each read page by page. `window_done` runs after
// each window is read whole, with the window's end.
asio::awaitable<Result<std::size_t>> fetch_windows(const BybitSource& source, const std::string& path,
                                                   const std::function<QueryParams(std::int64_t, std::int64_t)>& base,
                                                   const std::function<bool(const json&)>& take, std::int64_t start,
                                                   std::int64_t end,
                                                   const std::function<void(std::int64_t)>& window_done = {}) {
  std::size_t kept = 0;
  for (std::int64_t from = start; from < end;) {
    // window_end sets this window's end from the start, the range's end and kBybitWindowMs.
    const std::int64_t to = window_end(from, end, kBybitWindowMs);
    auto got = co_await fetch_pages(source, path, base(from, to), take);
    // One failed window fails the whole range, and the counts of earlier windows are dropped with
    // it.
    if (!got) co_return got.failure();
    kept += *got;
    // This runs only after a window is read whole, so progress and the caller's reordering never
    // see a part-read window.
    if (window_done) window_done(to);
    if (to >= end) break;
    // The next window starts one millisecond after this one's end.
    from = to + 1;
  }
  co_return kept;
}

// A closed-PnL record that matches no exit leaves a trade without its
// profit: say which.
void log_unmatched_pnl(const std::vector<json>& records, const std::vector<std::size_t>& unmatched) {
  // Each index comes from match_bybit_pnl and is a position in `records`.
  for (auto i : unmatched) {
    const auto& r = records[i];
    platform::log_out(fmt::format("[SYNC BYBIT] {}: запись закрытого PnL {} ({} {}, {}) не совпала ни с одним закрытием",
                                  fields::text(r, "symbol", ""), fields::text(r, "orderId", ""),
                                  fields::text(r, "side", ""), fields::text(r, "closedSize", ""),
                                  format_local_instant(fields::integer_text(r, "createdTime"))));
  }
}

// Both bounds are sent as decimal millisecond strings.
QueryParams window_params(std::int64_t from, std::int64_t to) {
  return {{"startTime", std::to_string(from)}, {"endTime", std::to_string(to)}};
}


}  // namespace

asio::awaitable<Result<BybitRecords>> bybit_pnl(const BybitSource& source, std::int64_t start, std::int64_t end,
                                                const std::function<void(std::int64_t)>& reached) {
  BybitRecords out;
  // One set serves every window and page of this fetch, so a record handed out twice is kept only
  // once.
  SeenTexts seen;
  auto got = co_await fetch_windows(
      source, "/v5/position/closed-pnl",
      [](std::int64_t from, std::int64_t to) {
        QueryParams p{{"category", "linear"}, {"limit", kBybitPageSize}};
        for (auto& kv : window_params(from, to)) p.push_back(std::move(kv));
        return p;
      },
      [&](const json& record) {
        // Closed-PnL records carry no id of their own: the closing order's,
        // with the record's times, size and profit, tells one from another.
        if (!seen.insert(row_key(record, {"orderId", "symbol", "side", "createdTime", "updatedTime", "closedSize",
                                          "closedPnl", "qty", "avgEntryPrice", "avgExitPrice"})))
          return false;
        out.records.push_back(record);
        return true;
      },
      start, end, reached);
  if (!got) co_return got.failure();
  out.kept = *got;
  co_return out;
}

// Positions are read in pages of 200, following the cursor like the other lists.
asio::awaitable<Result<std::set<std::string>>> bybit_open_symbols(const BybitSource& source) {
  std::set<std::string> symbols;
  const QueryParams params{{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "200"}};
  auto got = co_await fetch_pages(source, "/v5/position/list", params, [&](const json& position) {
    const auto symbol = fields::text_view(position, "symbol", "");
    // A size at or below kQtyEpsilon counts as flat. Entries without a symbol are skipped.
    if (symbol.empty() || fields::decimal(position, "size") <= kQtyEpsilon) return false;
    symbols.emplace(symbol);
    return true;
  });
  if (!got) co_return got.failure();
  co_return symbols;
}

bool take_execution(const json& exec, SeenTexts& seen, FillRows& into) {
  // A missing execType is read as "Trade".
  const auto type = fields::text_view(exec, "execType", "Trade");
  const bool unknown = is_bybit_unknown_type(type);
  // Funding, unknown types and fill types pass. Any other type is dropped before its id reaches
  // `seen`, so it takes no id.
  if (type != "Funding" && !unknown && !is_bybit_fill_type(type)) return false;
  const auto id = fields::text_view(exec, "execId", "");
  // An empty id is rejected before insert, so it never enters `seen`.
  if (id.empty() || !seen.insert(id)) return false;
  // Unknown types are still kept, but logged with their closed size so they can be checked.
  if (unknown)
    platform::log_out(fmt::format("[SYNC BYBIT] {}: исполнение неизвестного типа {} ({}), закрыто {}",
                                  fields::text_view(exec, "symbol", ""), type, id,
                                  fields::text_view(exec, "closedSize", "0")));
  into.add(exec);
  return true;
}

asio::awaitable<Result<BybitRecords>> bybit_execs(const BybitSource& source, std::string symbol,
                                                  std::int64_t start, std::int64_t end, FillRows& into) {
  SeenTexts seen;
  // Only the first timeless execution is recorded. Fetching goes on, and the sync fails once all
  // windows are read.
  std::optional<std::string> untimed;  // an execution that cannot be placed in time
  auto got = co_await fetch_windows(
      source, "/v5/execution/list",
      [&](std::int64_t from, std::int64_t to) {
        QueryParams p{{"category", "linear"}, {"symbol", symbol}, {"limit", kBybitPageSize}};
        for (auto& kv : window_params(from, to)) p.push_back(std::move(kv));
        return p;
      },
      [&](const json& exec) {
        if (!take_execution(exec, seen, into)) return false;
        // A missing, zero or negative execTime counts as timeless.
        if (!untimed && fields::integer_text(exec, "execTime") <= 0)
          untimed = fmt::format("Bybit: исполнение {} по {} без времени; журнал не изменён",
                                fields::text_view(exec, "execId", ""), symbol);
        return true;
      },
      start, end,
      [&, first = into.size()](std::int64_t) mutable {
        // Oldest first, so that executions of one millisecond are walked in
        // the order they happened.
        into.reverse_from(first);
        // Mutable state lets `first` move past the slice just reversed. Windows ascend, so the
        // whole list ends up oldest first.
        first = into.size();
      });
  if (!got) co_return got.failure();
  // The check comes after every window, so one timeless execution rejects the whole symbol's
  // fetch.
  if (untimed) co_return Error{std::move(*untimed)};
  BybitRecords out;
  out.kept = *got;
  co_return out;
}

asio::awaitable<CommandResult> sync_bybit(AppHandle& app, AppState& state, std::int64_t start_time,
                                          std::int64_t end_time, BybitSyncOptions options) {
  // A failure to take the ticket ends the command before any key or network use.
  auto running = SyncTicket::take(state, "bybit");
  if (!running) co_return CommandResult::failure(running.error());
  const KeyStore store = load_keys(app);
  auto found = store.find("bybit");
  if (found == store.end()) co_return CommandResult::failure("Ключи не найдены");

  std::string error;
  auto client = net::HttpClient::create(std::move(options.http), error);
  if (!client) co_return CommandResult::failure(error);
  // waited_ms starts at 0 and clock_offset at its default, and both carry across every fetch
  // below.
  const BybitSource source{*client, app.settings().bybit_rest, found->second, options.rate_limit_wait_ms, 0, {},
                           RequestPace(*options.pace_clock, options.wait)};

  // A repeat sync reads only what the journal does not hold for good. Stored
  // records that it rebuilds need their symbol's executions, whether or not
  // it has a closed record in the range (a position still open).
  auto plan = read_journal(state, [&](platform::Db& db) -> Result<SyncPlan> {
    return plan_sync(db, "bybit", start_time, end_time);
  });
  if (!plan) co_return CommandResult::failure(plan.error());
  // plan->start may be later than start_time. When it reaches end_time there is nothing to read,
  // and the answer is an empty list.
  const std::int64_t start = plan->start;
  if (start >= end_time) co_return CommandResult::success_encoded("[]");

  SyncProgress progress(app, "bybit", "[SYNC BYBIT]");
  auto closed = co_await bybit_pnl(source, start, end_time, [&](std::int64_t to) { progress.reached(to); });
  if (!closed) co_return CommandResult::failure(closed.error());
  std::set<std::string> symbols;
  for (const auto& record : closed->records) {
    auto symbol = record.find("symbol");
    if (symbol != record.end() && symbol->is_string()) symbols.insert(symbol->get<std::string>());
  }
  // A position opened in the range and not yet reduced has no closed record.
  auto open = co_await bybit_open_symbols(source);
  if (!open) co_return CommandResult::failure(open.error());
  // merge moves the open symbols across, and the set drops any duplicates.
  symbols.merge(*open);
  for (const auto& pair : plan->stored_pairs)
    if (!pair.empty()) symbols.insert(pair);
  // No symbol means no executions, so the journal is left as it is.
  if (symbols.empty()) co_return CommandResult::success_encoded("[]");

  FillRows execs(Venue::Bybit);
  std::size_t done = 0;
  // Executions are fetched one symbol at a time into one shared FillRows, and each symbol's
  // progress is reported as it finishes.
  for (const auto& symbol : symbols) {
    auto got = co_await bybit_execs(source, symbol, start, end_time, execs);
    if (!got) co_return CommandResult::failure(got.error());
    progress.symbols(++done, symbols.size());
  }
  // Nothing was executed, so the journal is left unchanged.
  if (execs.empty()) co_return CommandResult::success_encoded("[]");

  co_return replied(replace_journal_range(state, JournalRange{"bybit", start, {}}, std::move(execs),
                                          [&](FillRows rows, const std::vector<PairTime>&) {
    std::vector<DroppedFills> dropped;
    // The execId-to-orderId map is taken before `rows` is moved into aggregate, which consumes it.
    const auto orders = rows.exec_orders();
    auto trades = aggregate(std::move(rows), &dropped);
    // Profits are matched after aggregation, because the records attach to exits of the built
    // trades. Records matching none are only logged.
    log_unmatched_pnl(closed->records, match_bybit_pnl(trades, closed->records, orders));
    log_dropped("[SYNC BYBIT]", dropped, start);
    return trades;
  }));
}

// Argument 0 is the requested start and argument 1 the requested end. The other options keep their
// defaults.
asio::awaitable<CommandResult> sync_bybit_command(CommandContext ctx, Args args) {
  BybitSyncOptions options;
  options.http = net::client_options(ctx.app->settings());
  co_return co_await sync_bybit(*ctx.app, *ctx.state, args.i64(0), args.i64(1), std::move(options));
}

}  // namespace pellomar::sync
