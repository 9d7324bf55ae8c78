#include "sync/bybit_sync.hpp"

#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "config/settings.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "sync/aggregation.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/journal_replace.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

bool accepted(const json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("retCode");
  return code != reply.end() && code->is_number_integer() && code->get<std::int64_t>() == 0;
}

const json* result_member(const json& reply, const char* name) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  auto it = result->find(name);
  return it == result->end() ? nullptr : &*it;
}

// The windows of a range, each read page by page while Bybit hands out a
// cursor. `base` gives a window's parameters; `take` sees every element.
asio::awaitable<void> fetch_paged(const BybitSource& source, const std::string& path,
                                  const std::function<QueryParams(std::int64_t, std::int64_t)>& base,
                                  const std::function<void(const json&)>& take, std::int64_t start, std::int64_t end,
                                  BybitRecords& out) {
  const std::string endpoint = source.host + path;
  for (std::int64_t from = start; from < end;) {
    const std::int64_t to = window_end(from, end, kBybitWindowMs);
    std::string cursor;
    for (;;) {
      QueryParams params = base(from, to);
      if (!cursor.empty()) params.emplace_back("cursor", cursor);
      auto reply = co_await bybit_get(source.client, endpoint, std::move(params), source.keys);
      if (!reply.value) {
        out.failure = std::move(reply.error);
        co_return;
      }
      const json& v = *reply.value;
      if (!accepted(v)) {
        // The rest of this window is unknown; the caller decides what that
        // means for the journal.
        if (!out.refusal) out.refusal = v;
        break;
      }
      if (const json* list = result_member(v, "list"); list && list->is_array())
        for (const auto& element : *list) take(element);
      const json* next = result_member(v, "nextPageCursor");
      cursor = next && next->is_string() ? next->get<std::string>() : std::string();
      if (cursor.empty()) break;
    }
    if (to >= end) break;
    from = to + 1;
  }
}

QueryParams window_params(std::int64_t from, std::int64_t to) {
  return {{"startTime", std::to_string(from)}, {"endTime", std::to_string(to)}};
}

bool taken_exec_type(std::string_view type) { return type == "Funding" || is_bybit_fill_type(type); }

}  // namespace

asio::awaitable<BybitRecords> bybit_pnl(const BybitSource& source, std::int64_t start, std::int64_t end) {
  BybitRecords out;
  std::unordered_set<json> seen;
  co_await fetch_paged(
      source, "/v5/position/closed-pnl",
      [](std::int64_t from, std::int64_t to) {
        QueryParams p{{"category", "linear"}, {"limit", kBybitPageSize}};
        for (auto& kv : window_params(from, to)) p.push_back(std::move(kv));
        return p;
      },
      [&](const json& record) {
        if (seen.insert(record).second) out.records.push_back(record);
      },
      start, end, out);
  co_return out;
}

asio::awaitable<BybitRecords> bybit_execs(const BybitSource& source, std::string symbol, std::int64_t start,
                                          std::int64_t end) {
  BybitRecords out;
  std::unordered_set<std::string> seen;
  co_await fetch_paged(
      source, "/v5/execution/list",
      [&](std::int64_t from, std::int64_t to) {
        QueryParams p{{"category", "linear"}, {"symbol", symbol}, {"limit", kBybitPageSize}};
        for (auto& kv : window_params(from, to)) p.push_back(std::move(kv));
        return p;
      },
      [&](const json& exec) {
        if (!taken_exec_type(fields::text_view(exec, "execType", "Trade"))) return;
        const auto id = fields::text_view(exec, "execId", "");
        if (id.empty() || !seen.emplace(id).second) return;
        out.records.push_back(exec);
      },
      start, end, out);
  co_return out;
}

void delete_bybit_range(storage::Db& db, std::int64_t start) {
  // By instant, not by local date: a trade closed earlier on the start's own
  // day lies before the fetched range and would not come back.
  const std::string replaced = "exchange='bybit' AND (entry_time >= ?1 OR exit_time = 0)";
  db.prepare("DELETE FROM fills WHERE trade_id IN (SELECT id FROM trades WHERE " + replaced + ")").bind(1, start).run();
  db.prepare("DELETE FROM trades WHERE " + replaced).bind(1, start).run();
}

asio::awaitable<CommandResult> sync_bybit(const AppHandle& app, AppState& state, std::int64_t start_time,
                                          std::int64_t end_time, BybitSyncOptions options) {
  const KeyStore store = load_keys(app);
  auto found = store.find("bybit");
  if (found == store.end()) co_return CommandResult::failure("Ключи не найдены");

  std::string error;
  auto client = net::HttpClient::create(std::move(options.http), error);
  if (!client) co_return CommandResult::failure(error);
  const BybitSource source{*client, app.settings().bybit_rest, found->second};

  auto closed = co_await bybit_pnl(source, start_time, end_time);
  if (closed.failure) co_return CommandResult::failure(*closed.failure);
  std::set<std::string> symbols;
  for (const auto& record : closed.records) {
    auto symbol = record.find("symbol");
    if (symbol != record.end() && symbol->is_string()) symbols.insert(symbol->get<std::string>());
  }
  // Wrong keys end here: every reply is then an error reply.
  if (symbols.empty()) co_return CommandResult::success_encoded("[]");

  std::optional<json> refusal = std::move(closed.refusal);
  std::vector<json> execs;
  for (const auto& symbol : symbols) {
    auto got = co_await bybit_execs(source, symbol, start_time, end_time);
    if (got.failure) co_return CommandResult::failure(*got.failure);
    if (!refusal && got.refusal) refusal = std::move(got.refusal);
    execs.insert(execs.end(), std::make_move_iterator(got.records.begin()),
                 std::make_move_iterator(got.records.end()));
  }
  // A window cut short would leave a gap that rewriting the range makes
  // permanent: keep the journal and say why.
  if (refusal) co_return CommandResult::failure("Bybit ошибка: " + diagnostic_form(*refusal));
  if (execs.empty()) co_return CommandResult::success_encoded("[]");

  auto trades = agg_bybit(execs);
  execs.clear();
  match_bybit_pnl(trades, closed.records);
  co_return replace_journal_range(
      state, [start_time](storage::Db& db) { delete_bybit_range(db, start_time); }, trades);
}

asio::awaitable<CommandResult> sync_bybit_command(CommandContext ctx, Args args) {
  BybitSyncOptions options;
  options.http = net::client_options(ctx.app->settings());
  co_return co_await sync_bybit(*ctx.app, *ctx.state, args.i64(0), args.i64(1), std::move(options));
}

}  // namespace pellomar::sync
