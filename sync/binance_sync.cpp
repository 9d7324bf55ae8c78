#include "sync/binance_sync.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/runtime.hpp"
#include "config/settings.hpp"
#include "platform/log.hpp"
#include "sync/aggregation.hpp"
#include "sync/binance_beyond.hpp"
#include "sync/connection_test.hpp"
#include "sync/exchange_client.hpp"
#include "sync/fee_prices.hpp"
#include "sync/funding_rates.hpp"
#include "sync/journal_replace.hpp"
#include "sync/record_fields.hpp"
#include "sync/sync_guard.hpp"
#include "sync/sync_progress.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

// One windowed fetch: the windows of a range, each asked once, and asked
// again in halves while its page comes back full.
struct Pager {
  const BinanceSource& source;
  std::string endpoint;
  std::function<QueryParams(std::int64_t from, std::int64_t to)> params;
  std::function<void(const json& page)> keep;      // a page of rows
  // An error object answering the window from `from`: true when it only ends
  // the fetch (a delisted symbol); otherwise it fails the fetch.
  std::function<bool(const json& reply, std::int64_t from)> ends = [](const json&, std::int64_t) { return false; };
  // Fills only: the parameters that ask on from a fill id, whatever the
  // time, for a millisecond that holds a full page.
  std::function<QueryParams(std::int64_t from_id)> by_id = {};
  // Income rows read only for their symbols: a full page of one millisecond
  // names the symbol as well as all of its rows would.
  bool symbols_only = false;
  // Learns the end of each window of the range read.
  std::function<void(std::int64_t to)> reached = {};
  std::optional<std::string> failure{};
  bool ended = false;
  bool stopped() const { return failure || ended; }
};
// The fixed pause before every request, on the pace's clock where there is
// one (so a test's or a benchmark's clock counts it too).
asio::awaitable<void> pause_before_request(const BinanceSource& source) {
  if (source.pause_ms <= 0) co_return;
  if (source.pace) co_await source.pace->wait(source.pause_ms);
  else co_await sleep_for_ms(source.pause_ms);
}

asio::awaitable<std::optional<json>> ask(Pager& p, QueryParams params, std::int64_t from) {
  co_await pause_before_request(p.source);
  auto reply = co_await binance_get(p.source.client, p.endpoint, std::move(params), p.source.keys,
                                    platform::system_clock(), &p.source.clock_offset, p.source.pace);
  if (!reply.value) {
    p.failure = std::move(reply.error);
    co_return std::nullopt;
  }
  if (!reply.value->is_array()) {
    if (p.ends(*reply.value, from)) p.ended = true;
    else p.failure = "Binance ошибка: " + refusal_message(*reply.value, "msg", reply.body_bytes);
    co_return std::nullopt;
  }
  if (auto unread = non_record_refusal("Binance", p.endpoint, *reply.value)) {
    p.failure = std::move(unread);
    co_return std::nullopt;
  }
  co_return std::move(*reply.value);
}

// A full page of fills of the one millisecond `ms`: read on by fill id until
// a page ends short or reaches a later fill.
asio::awaitable<void> follow_ids(Pager& p, std::int64_t ms, json page) {
  for (;;) {
    json same = json::array();
    std::int64_t last = 0;
    bool past = false;
    for (auto& row : page) {
      const std::int64_t time = fields::integer(row, "time");
      last = std::max(last, fields::integer(row, "id"));
      if (time == ms) same.push_back(std::move(row));
      else if (time > ms) past = true;
    }
    p.keep(same);
    if (past || page.size() < kBinancePageSize) co_return;
    if (last <= 0) {
      p.failure = fmt::format(
          "Binance ошибка: за одну миллисекунду ({}) {} сделок или больше, без номеров; остальные не получить; журнал "
          "не изменён",
          ms, kBinancePageSize);
      co_return;
    }
    auto next = co_await ask(p, p.by_id(last + 1), ms);
    if (!next) co_return;
    page = std::move(*next);
  }
}

asio::awaitable<void> fetch_window(Pager& p, std::int64_t from, std::int64_t to) {
  auto page = co_await ask(p, p.params(from, to), from);
  if (!page) co_return;
  const json& v = *page;
  // A full page may stand for more rows than it holds; halves of the window
  // hold fewer each.
  if (v.size() >= kBinancePageSize) {
    if (from >= to) {
      // A millisecond cannot be split. Fills are read on by id; income rows
      // cannot be, and storing the rest would pass a gap off as the history.
      if (p.by_id) {
        co_await follow_ids(p, from, std::move(*page));
        co_return;
      }
      if (p.symbols_only) {
        p.keep(v);
        co_return;
      }
      p.failure = fmt::format(
          "Binance ошибка: за одну миллисекунду ({}) {} строк или больше, остальные не получить; журнал не изменён",
          from, kBinancePageSize);
      co_return;
    }
    const std::int64_t mid = from + (to - from) / 2;
    co_await fetch_window(p, from, mid);
    if (p.stopped()) co_return;
    co_await fetch_window(p, mid + 1, to);
    co_return;
  }
  p.keep(v);
}

asio::awaitable<void> fetch_range(Pager& p, std::int64_t start, std::int64_t end, std::int64_t width) {
  for (std::int64_t from = start; from < end;) {
    const std::int64_t to = window_end(from, end, width);
    co_await fetch_window(p, from, to);
    if (p.stopped()) break;
    if (p.reached) p.reached(to);
    if (to >= end) break;
    from = to + 1;
  }
}

QueryParams window_params(std::string first_name, std::string first_value, std::int64_t from, std::int64_t to) {
  return QueryParams{{std::move(first_name), std::move(first_value)},
                     {"limit", std::to_string(kBinancePageSize)},
                     {"startTime", std::to_string(from)},
                     {"endTime", std::to_string(to)}};
}

bool is_delisted(const json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("code");
  return code != reply.end() && code->is_number_integer() && code->get<std::int64_t>() == kBinanceDelistedCode;
}

// An income row is its transaction (tranId), told apart from the other rows
// of that transaction by its kind, symbol, time and amount; a row seen again
// on a later page is the same row.
std::string income_row_key(const json& row) {
  return row_key(row, {"tranId", "incomeType", "symbol", "time", "income", "asset", "tradeId", "info"});
}

Result<BinanceRows> finished(Pager& p, BinanceRows rows) {
  if (p.failure) return Error{std::move(*p.failure)};
  return rows;
}

}  // namespace

asio::awaitable<net::HttpResult> binance_public_get(const BinanceSource& source, std::string url, long long weight) {
  co_await pause_before_request(source);
  if (source.pace) co_await source.pace->before_binance(weight);
  auto reply = co_await source.client.get(std::move(url));
  if (source.pace && reply) source.pace->after(limit_headers(*reply.response));
  co_return reply;
}

asio::awaitable<Result<BinanceRows>> binance_income(const BinanceSource& source, std::string income_type,
                                                    std::int64_t start, std::int64_t end, std::string symbol,
                                                    std::function<void(std::int64_t)> reached) {
  BinanceRows rows;
  SeenTexts seen;
  Pager p{source, source.host + "/fapi/v1/income",
          [&](std::int64_t from, std::int64_t to) {
            auto params = window_params("incomeType", income_type, from, to);
            if (!symbol.empty()) params.insert(params.begin(), {"symbol", symbol});
            return params;
          },
          [&](const json& page) {
            for (const auto& row : page)
              if (seen.insert(income_row_key(row))) rows.rows.push_back(row);
            rows.kept = rows.rows.size();
          }};
  p.symbols_only = income_type == "REALIZED_PNL" || income_type == "COMMISSION";
  p.reached = std::move(reached);
  co_await fetch_range(p, start, end, kBinanceIncomeWindowMs);
  co_return finished(p, std::move(rows));
}

asio::awaitable<Result<OpenPositions>> binance_positions(const BinanceSource& source, EntryPrices* entry_prices) {
  co_await pause_before_request(source);
  auto reply = co_await binance_get(source.client, source.host + "/fapi/v2/positionRisk", {}, source.keys,
                                    platform::system_clock(), &source.clock_offset, source.pace);
  if (!reply.value) co_return Error{std::move(reply.error)};
  if (!reply.value->is_array())
    co_return Error{"Binance ошибка: " + refusal_message(*reply.value, "msg", reply.body_bytes)};
  if (auto unread = non_record_refusal("Binance", "/fapi/v2/positionRisk", *reply.value)) co_return Error{*unread};
  OpenPositions open;
  for (const auto& row : *reply.value) {
    const auto symbol = fields::text_view(row, "symbol", "");
    const double amount = fields::decimal(row, "positionAmt");
    if (symbol.empty() || std::fabs(amount) <= kQtyEpsilon) continue;
    std::pair<std::string, std::string> key{std::string(symbol), fields::text(row, "positionSide", "BOTH")};
    if (entry_prices) (*entry_prices)[key] = fields::decimal(row, "entryPrice");
    open[std::move(key)] += amount;
  }
  co_return open;
}

namespace {

bool open_holds(const OpenPositions& open_now, const std::string& symbol) {
  auto it = open_now.lower_bound({symbol, std::string()});
  return it != open_now.end() && it->first.first == symbol;
}

}  // namespace

bool walk_in_doubt(const FillRows& rows, const std::string& symbol, const OpenPositions& open_now) {
  std::vector<DroppedFills> dropped;
  const auto trades = aggregate(rows, &dropped, &open_now);
  if (!dropped.empty()) return true;
  // Hedge-mode sides are told apart by their signs (a short's amount is
  // negative): the net and the gross of the symbol's open positions.
  double walked_net = 0, walked_gross = 0, held_net = 0, held_gross = 0;
  for (const auto& t : trades) {
    if (t.exit_time != 0 || t.pair != symbol) continue;
    double qty = 0;
    for (const auto& f : t.fills) qty += f.is_entry ? f.qty : -f.qty;
    walked_net += t.side == "SHORT" ? -qty : qty;
    walked_gross += qty;
  }
  for (const auto& [key, amount] : open_now)
    if (key.first == symbol) held_net += amount, held_gross += std::fabs(amount);
  return std::fabs(round_qty(walked_net - held_net)) > kQtyEpsilon ||
         std::fabs(round_qty(walked_gross - held_gross)) > kQtyEpsilon;
}

std::size_t take_fills_page(const json& page, SeenNumbers& seen, FillRows& into) {
  std::size_t kept = 0;
  for (const auto& fill : page) {
    const std::int64_t id = fields::integer(fill, "id");
    if (id != 0 && !seen.insert(id)) continue;
    into.add(fill);
    ++kept;
  }
  return kept;
}

asio::awaitable<Result<BinanceRows>> binance_fills(const BinanceSource& source, std::string symbol,
                                                   std::int64_t start, std::int64_t end, FillRows& into) {
  BinanceRows rows;
  SeenNumbers seen;
  // A fill without its time cannot be placed: storing it at 1970 would be
  // no history at all.
  std::optional<std::string> untimed;
  Pager p{source, source.host + "/fapi/v1/userTrades",
          [&](std::int64_t from, std::int64_t to) { return window_params("symbol", symbol, from, to); },
          [&](const json& page) {
            for (const auto& fill : page)
              if (!untimed && fields::integer(fill, "time") <= 0)
                untimed = fmt::format("Binance: сделка {} по {} без времени; журнал не изменён",
                                      fields::integer(fill, "id"), symbol);
            rows.kept += take_fills_page(page, seen, into);
          },
          [&](const json& reply, std::int64_t from) {
            if (!is_delisted(reply)) return false;
            platform::log_out(fmt::format("[SYNC BINANCE] Монета {} удалена с биржи (делистинг). Пропускаем.", symbol));
            rows.cut = from;
            return true;
          },
          [&](std::int64_t from_id) {
            return QueryParams{{"symbol", symbol}, {"fromId", std::to_string(from_id)},
                               {"limit", std::to_string(kBinancePageSize)}};
          }};
  co_await fetch_range(p, start, end, kBinanceFillsWindowMs);
  if (untimed && !p.failure) p.failure = std::move(untimed);
  co_return finished(p, std::move(rows));
}

asio::awaitable<CommandResult> sync_binance(AppHandle& app, AppState& state, std::int64_t start_time,
                                            std::int64_t end_time, BinanceSyncOptions options) {
  auto running = SyncTicket::take(state, "binance");
  if (!running) co_return CommandResult::failure(running.error());
  const KeyStore store = load_keys(app);
  auto found = store.find("binance");
  if (found == store.end()) co_return CommandResult::failure("Ключи не найдены");

  std::string error;
  auto client = net::HttpClient::create(std::move(options.http), error);
  if (!client) co_return CommandResult::failure(error);

  auto plan = read_journal(state, [&](platform::Db& db) -> Result<SyncPlan> {
    return plan_sync(db, "binance", start_time, end_time);
  });
  if (!plan) co_return CommandResult::failure(plan.error());
  const std::int64_t start = plan->start;
  platform::log_out("[SYNC BINANCE] Инкрементальная синхронизация с " + format_local_instant(start));
  if (start >= end_time) {
    platform::log_out("[SYNC BINANCE] Новых сделок нет.");
    co_return CommandResult::success_encoded("[]");
  }

  RequestPace pace(*options.clock, options.wait);
  const BinanceSource source{*client, app.settings().binance_futures_rest, found->second, options.pause_ms, {}, &pace};
  // What is open now settles an opening the fills cannot tell from a
  // break-even close of a position older than the history. The history is
  // read up to the instant of that list, so that a position moved since the
  // end asked for (the click) is seen in both alike.
  EntryPrices entry_prices;
  auto open_now = co_await binance_positions(source, &entry_prices);
  if (!open_now) co_return CommandResult::failure(open_now.error());
  const std::int64_t end = std::max(end_time, options.clock->now_ms());
  // Every symbol traded in the range has income rows of one of these kinds:
  // a position still open may have paid only commission or funding so far.
  std::vector<json> funding, clearance;
  std::set<std::string> symbols;
  std::size_t rows = 0;
  // The kinds are read one after another over the whole range, each saying
  // how far it has come.
  SyncProgress progress(app, "binance", "[SYNC BINANCE]");
  static constexpr std::pair<const char*, std::string_view> kinds[] = {
      {"REALIZED_PNL", ""}, {"FUNDING_FEE", "funding"}, {"COMMISSION", "commission"}, {"INSURANCE_CLEAR", "insurance"}};
  for (const auto& [type, kind] : kinds) {
    auto got = co_await binance_income(source, type, start, end, {},
                                       [&, kind = kind](std::int64_t to) { progress.reached(to, kind); });
    if (!got) co_return CommandResult::failure(got.error());
    rows += got->rows.size();
    for (const auto& row : got->rows)
      if (auto symbol = fields::text_view(row, "symbol", ""); !symbol.empty()) symbols.emplace(symbol);
    if (std::string_view(type) == "FUNDING_FEE") funding = std::move(got->rows);
    if (std::string_view(type) == "INSURANCE_CLEAR") clearance = std::move(got->rows);
  }
  if (rows == 0) {
    // No fill, funding or profit since the start: the journal stands.
    platform::log_out("[SYNC BINANCE] Новых сделок нет.");
    co_return CommandResult::success_encoded("[]");
  }
  // Stored records of the range and open ones are rebuilt or closed too,
  // and so is every position open now, whatever it booked in the range.
  for (const auto& pair : plan->stored_pairs)
    if (!pair.empty()) symbols.insert(pair);
  for (const auto& [key, amount] : *open_now) symbols.insert(key.first);

  JournalRange range{"binance", start, {}, {}};
  FillRows fills(Venue::Binance);
  const std::int64_t reach = end - kBinanceReadBackMs;
  // Held symbols whose opening the read-back cannot reach, from the first
  // instant read.
  std::map<std::string, std::int64_t> beyond;
  std::size_t done = 0;
  for (const auto& symbol : symbols) {
    FillRows mine(Venue::Binance);
    auto got = co_await binance_fills(source, symbol, start, end, mine);
    if (!got) co_return CommandResult::failure(got.error());
    if (got->cut) {
      range.cut[symbol] = *got->cut;
    } else {
      // The range may begin inside a position: read the symbol's fills
      // further back, a window at a time, until the walk accounts for them.
      std::int64_t from = start;
      while (from > reach && walk_in_doubt(mine, symbol, *open_now)) {
        const std::int64_t earlier = std::max(reach, from - kBinanceFillsWindowMs);
        auto more = co_await binance_fills(source, symbol, earlier, from - 1, mine);
        if (!more) co_return CommandResult::failure(more.error());
        from = earlier;
        if (more->cut) break;
      }
      if (from <= reach && open_holds(*open_now, symbol) && walk_in_doubt(mine, symbol, *open_now))
        beyond[symbol] = from;
      if (from < start) {
        range.read_from[symbol] = from;
        for (auto* kind : {&funding, &clearance}) {
          auto older = co_await binance_income(source, kind == &funding ? "FUNDING_FEE" : "INSURANCE_CLEAR", from,
                                               start - 1, symbol);
          if (!older) co_return CommandResult::failure(older.error());
          for (auto& row : older->rows) kind->push_back(std::move(row));
        }
      }
    }
    fills.append(mine);
    progress.symbols(++done, symbols.size());
  }
  // Hedge-mode sides, by which stored open records are walked again.
  auto hedged = [](const std::string& side) { return side == "LONG" || side == "SHORT"; };
  for (const auto& [key, amount] : *open_now)
    if (hedged(key.second)) range.hedge_sides.insert(key);
  for (const auto& group : fills.groups())
    if (hedged(group.position_side)) range.hedge_sides.emplace(group.symbol, group.position_side);
  if (auto priced = co_await price_fees(source, fills); !priced) co_return CommandResult::failure(priced.error());
  auto rates = co_await binance_funding_rates(source, funding);
  if (!rates) co_return CommandResult::failure(rates.error());

  co_return replied(replace_journal_range(state, range, std::move(fills),
                                          [&](FillRows rows, const std::vector<PairTime>& kept_exits) {
    std::vector<DroppedFills> dropped;
    add_openings_beyond(rows, beyond, *open_now, entry_prices);
    auto trades = aggregate(std::move(rows), &dropped, &*open_now);
    for (const auto& pair : note_beyond(trades)) {
      auto from = beyond.find(pair);
      platform::log_out(fmt::format("[SYNC BINANCE] {}: вход позиции лежит за пределами истории биржи (раньше {})",
                                    pair, format_local_instant(from != beyond.end() ? from->second : start)));
    }
    match_binance_funding(trades, funding, kept_exits, &*rates);
    note_funding_not_kept(trades, end - kBinanceIncomeKeptMs);
    match_binance_clearance(trades, clearance);
    // Read back only to open what the range holds: round trips over before
    // it are the journal's already (or were never asked for).
    std::erase_if(trades, [&](const RawTrade& t) { return t.exit_time != 0 && t.exit_time < start; });
    log_dropped("[SYNC BINANCE]", dropped, start);
    return trades;
  }));
}

asio::awaitable<CommandResult> sync_binance_command(CommandContext ctx, Args args) {
  // startTime only bounds how far back the start may move; see plan_sync.
  BinanceSyncOptions options;
  options.http = net::client_options(ctx.app->settings());
  co_return co_await sync_binance(*ctx.app, *ctx.state, args.i64(0), args.i64(1), std::move(options));
}

}  // namespace pellomar::sync
