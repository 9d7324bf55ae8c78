#include "sync/journal_replace.hpp"

#include <algorithm>
#include <ctime>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "host/app_state.hpp"
#include "platform/log.hpp"
#include "storage/stats.hpp"
#include "storage/sync_reads.hpp"
#include "storage/trades.hpp"

namespace pellomar::sync {
namespace {

// The position side a stored record's fills are walked under again.
std::string_view side_of_stored(const RawTrade& stored, const JournalRange& range) {
  return range.hedge_sides.count({stored.pair, stored.side}) ? std::string_view(stored.side) : std::string_view();
}

bool rebuilt(const storage::StoredSpan& r, const JournalRange& range) {
  if (r.entry_time < range.start) return false;
  auto cut = range.cut.find(r.pair);
  return cut == range.cut.end() || (r.exit_time != 0 && r.exit_time < cut->second);
}

// Whether a built trade of a cut pair lies wholly before its cut.
bool complete(const RawTrade& t, const JournalRange& range) {
  auto cut = range.cut.find(t.pair);
  return cut == range.cut.end() || (t.exit_time != 0 && t.exit_time < cut->second);
}

std::vector<RawTrade> replace(platform::Db& db, const JournalRange& range, FillRows rows, const BuildTrades& build) {
  std::vector<std::string> deleted;
  std::vector<PairTime> kept_exits;
  HeldParts held;
  storage::HeldFillReader fills(db);
  // Every fetched execution, built once when a stored open record needs it.
  std::optional<std::unordered_set<std::string>> fetched_all;
  for (auto& r : storage::spans_touched_from(db, range.exchange, range.start)) {
    if (rebuilt(r, range)) {
      // An open record may hold an opening the exchange no longer serves (one
      // placed before its history): the fetch cannot give it back, so it joins
      // the executions; the rest of its fills are fetched again.
      if (r.exit_time == 0 && !range.cut.count(r.pair))
        if (auto stored = storage::load_trade(db, r.id)) {
          if (!fetched_all) {
            fetched_all.emplace();
            for (const auto& row : rows.rows())
              if (!row.funding)
                fetched_all->insert(held_key(rows.groups()[row.group].symbol, rows.order_id(row), row.time));
          }
          for (const auto& f : stored->fills)
            if (!fetched_all->count(held_key(r.pair, f.order_id, f.time)))
              rows.add_stored(r.pair, f, side_of_stored(*stored, range));
        }
      deleted.push_back(std::move(r.id));
      continue;
    }
    if (r.exit_time == 0 && !range.cut.count(r.pair)) {
      // Still open when stored, and entered before the start: what it held
      // before the start joins the fetched executions, so the walk sees the
      // position (and closes it if it closed since) instead of leaving the
      // record open for ever.
      if (auto stored = storage::load_trade(db, r.id)) {
        // Where the pair was read back before the start, the fills fetched
        // there are these same executions.
        std::unordered_set<std::string> fetched;
        if (range.read_from.count(r.pair))
          for (const auto& row : rows.rows())
            if (!row.funding && row.time < range.start && rows.groups()[row.group].symbol == r.pair)
              fetched.insert(held_key(r.pair, rows.order_id(row), row.time));
        for (const auto& f : stored->fills)
          if (f.time < range.start && !fetched.count(held_key(r.pair, f.order_id, f.time)))
            rows.add_stored(r.pair, f, side_of_stored(*stored, range));
        if (rows.venue() == Venue::Bybit)
          for (const auto& e : stored->funding_events)
            if (e.time < range.start) rows.add_stored_funding(r.pair, e);
      }
      deleted.push_back(std::move(r.id));
      continue;
    }
    if (r.exit_time != 0) kept_exits.push_back({r.pair, r.exit_time});
    for (const auto& f : fills.read(r.id, range.start)) {
      auto& part = held[held_key(r.pair, f.order_id, f.time)];
      part.qty += f.qty;
      if (!f.is_entry) part.closing += f.qty;
    }
  }
  rows.release_held(held);
  auto built = build(std::move(rows), kept_exits);
  std::vector<RawTrade> trades;
  trades.reserve(built.size());
  for (auto& t : built)
    if (complete(t, range)) trades.push_back(std::move(t));

  storage::TradeWriter writer(db);
  for (const auto& id : deleted) writer.remove(id);
  for (const auto& t : trades) writer.save(t);
  // Only the daily rows from the first date written on change.
  if (const auto& from = writer.earliest_date()) storage::recalc_from(db, *from);
  return trades;
}

}  // namespace

Result<std::vector<RawTrade>> replace_journal_range(AppState& state, const JournalRange& range, FillRows rows,
                                                    const BuildTrades& build) {
  // A write refused part-way says SQLite's own text; the transaction keeps
  // the journal as it was.
  return storage::with_db(state, [&](platform::Db& db) -> Result<std::vector<RawTrade>> {
    platform::WriteTransaction tx(db);
    auto trades = replace(db, range, std::move(rows), build);
    tx.commit();
    return trades;
  });
}

CommandResult replied(const Result<std::vector<RawTrade>>& trades) {
  if (!trades) return CommandResult::failure(trades.error());
  return CommandResult::success_encoded(to_json_text(*trades));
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

void log_dropped(std::string_view activity, const std::vector<DroppedFills>& dropped, std::int64_t start) {
  for (const auto& d : dropped) {
    std::string group = d.symbol;
    if (!d.position_side.empty()) group += " " + d.position_side;
    platform::log_out(fmt::format("{} {}: пропущено исполнений: {} (первое {}), они закрывают позицию, открытую до {}",
                                  activity, group, d.count, format_local_instant(d.first_time),
                                  format_local_instant(start)));
  }
}

std::int64_t window_end(std::int64_t start, std::int64_t end, std::int64_t width) {
  if (start >= end) return end;
  // end - start may not fit 64 bits when the two lie far apart.
  const auto span = static_cast<unsigned __int128>(static_cast<__int128>(end) - start);
  return span > static_cast<unsigned __int128>(width) ? start + width : end;
}

}  // namespace pellomar::sync
