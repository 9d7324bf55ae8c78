// Simulated accounts as the oracle of both synchronisations: random
// histories (tests/fakes/sim_account.hpp) served by the fake exchanges as
// the exchanges answer, synchronised through the real commands into the real
// journal, and checked against the simulation's own books:
// - every round trip closed in the range or open at the end is one journal
//   record, and none other is: each fill part in exactly one trade;
// - each record's profit, fees and funding are the money the account moved
//   for that round trip;
// - the open records are the position list;
// - a repeat sync after new activity equals a full rebuild.
//
// PELLOMAR_SIM_SEEDS (how many) and PELLOMAR_SIM_FIRST (from which) widen
// the run (scripts/sim-accounts.sh); a failing seed prints its history.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "cpp/sync/account_sync_fixture.hpp"
#include "fakes/sim_account.hpp"
#include "platform/clock.hpp"
#include "sync/binance_sync.hpp"
#include "sync/bybit_sync.hpp"

namespace pellomar::sync {
namespace {

constexpr std::int64_t kSimDay = 86'400'000;
constexpr std::int64_t kSimSecondSync = 1'750'000'000'000;    // 2025-06-15
constexpr std::int64_t kSimFirstSync = kSimSecondSync - 5 * kSimDay - 12'345;
constexpr std::int64_t kSimHistoryStart = kSimFirstSync - 40 * kSimDay;

// Seeds that failed on earlier builds, each on a fault mended since; kept
// whatever range a run is given.
const std::vector<std::uint64_t> kBinanceRegressions = {2, 5, 14};
const std::vector<std::uint64_t> kBybitRegressions = {1, 5};

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

bool close_to(double a, double b) { return std::fabs(a - b) <= 1e-6 + 1e-9 * std::fabs(b); }

// One simulated account behind a fake exchange and a journal of its own.
class SimRun : public fixture::AccountSyncTest {
 public:
  // Binance histories begin 10 days before the first sync's range, so
  // positions span its start; Bybit's range holds the whole history.
  // `hedge`: 1 hedge mode only, 0 one-way only, -1 either.
  SimRun(test::sim::Venue venue, std::uint64_t seed, int hedge)
      : AccountSyncTest(venue == test::sim::Venue::Binance ? "binance" : "bybit"),
        venue_(venue),
        account_sim_({seed, venue, kSimHistoryStart, kSimSecondSync, kSimFirstSync, hedge}) {}
  void TestBody() override {}

  // The failures of this seed, empty when every invariant holds.
  std::string check() {
    account_sim_.serve(account_, std::numeric_limits<std::int64_t>::min(), kSimFirstSync);
    if (auto bad = sync_and_check(kSimFirstSync); !bad.empty()) return "first sync: " + bad;
    account_sim_.serve(account_, kSimFirstSync, kSimSecondSync);
    if (auto bad = sync_and_check(kSimSecondSync); !bad.empty()) return "repeat sync: " + bad;
    // A full rebuild from an empty journal.
    const auto incremental = journal();
    {
      auto db = state_->db.lock();
      db->exec("DELETE FROM fills; DELETE FROM trades;");
    }
    if (auto failed = run(kSimSecondSync); !failed.empty()) return "rebuild: " + failed;
    const std::int64_t from = rebuild_start();
    auto within = [&](const RawTrade& t) { return t.exit_time == 0 || t.exit_time >= from; };
    std::vector<RawTrade> kept, rebuilt;
    for (const auto& t : incremental)
      if (within(t)) kept.push_back(t);
    for (const auto& t : journal())
      if (within(t)) rebuilt.push_back(t);
    if (!same_records(kept, rebuilt))
      return fmt::format("repeat sync differs from a full rebuild\nrepeat:\n{}rebuild:\n{}", lines(kept),
                         lines(rebuilt));
    return {};
  }

  std::string history() const { return account_sim_.describe(); }

 private:
  bool binance() const { return venue_ == test::sim::Venue::Binance; }

  std::int64_t first_start() const { return binance() ? kSimFirstSync - 30 * kSimDay : kSimHistoryStart - kSimDay; }
  std::int64_t rebuild_start() const { return binance() ? kSimSecondSync - 30 * kSimDay : kSimHistoryStart - kSimDay; }

  std::string run(std::int64_t end) {
    platform::ManualClock clock(end);
    ::testing::internal::CaptureStdout();
    CommandResult r;
    if (binance()) {
      BinanceSyncOptions options;
      options.pause_ms = 0;
      options.http = http_options();
      options.clock = &clock;
      options.wait = fixture::pass_time(clock);
      r = test::run_async([&] { return sync_binance(app_, *state_, kSimHistoryStart - kSimDay, end, options); });
    } else {
      BybitSyncOptions options;
      options.http = http_options();
      options.pace_clock = &clock;
      options.wait = fixture::pass_time(clock);
      r = test::run_async([&] { return sync_bybit(app_, *state_, kSimHistoryStart - kSimDay, end, options); });
    }
    log_ = ::testing::internal::GetCapturedStdout();
    return r.ok ? std::string() : "the sync failed: " + r.error;
  }

  // Syncs up to `end` and checks the journal against the round trips closed
  // from the first sync's start on or open at `end`.
  std::string sync_and_check(std::int64_t end) {
    if (auto failed = run(end); !failed.empty()) return failed;
    const std::int64_t from = first_start();
    return compare(account_sim_.round_trips(end), from, journal());
  }

  static std::string key(const std::string& pair, const std::string& side, std::int64_t entry, std::int64_t exit) {
    return fmt::format("{} {} {}→{}", pair, side, entry, exit ? std::to_string(exit) : std::string("open"));
  }

  // Every round trip closed from `from` on or open is a record; one that
  // closed earlier may be (reading a position back to its opening reaches
  // them), and then whole and right.
  std::string compare(const std::vector<test::sim::RoundTrip>& expected, std::int64_t from,
                      const std::vector<RawTrade>& journal) {
    std::string bad;
    std::map<std::string, const RawTrade*> records;
    for (const auto& t : journal)
      if (!records.emplace(key(t.pair, t.side, t.entry_time, t.exit_time), &t).second)
        bad += "record twice: " + key(t.pair, t.side, t.entry_time, t.exit_time) + "\n";
    for (const auto& rt : expected) {
      const auto k = key(rt.symbol, rt.side, rt.entry_time, rt.exit_time);
      auto it = records.find(k);
      if (it == records.end()) {
        if (rt.exit_time != 0 && rt.exit_time < from) continue;
        bad += fmt::format("missing: {} realised {:g} fees {:g} funding {:g}\n", k, rt.realised, rt.fees, rt.funding);
        continue;
      }
      const RawTrade& t = *it->second;
      records.erase(it);
      std::multiset<std::tuple<std::string, std::int64_t, long long, bool>> want, got;
      for (const auto& p : rt.parts) want.emplace(p.order_id, p.time, std::llround(p.qty * 1e8), p.entry);
      for (const auto& f : t.fills) got.emplace(f.order_id, f.time, std::llround(f.qty * 1e8), f.is_entry);
      if (want != got) bad += fmt::format("{}: fills differ ({} parts, {} in the record)\n", k, want.size(), got.size());
      if (!close_to(t.commission, rt.fees)) bad += fmt::format("{}: commission {:g}, paid {:g}\n", k, t.commission, rt.fees);
      const bool open = rt.exit_time == 0;
      if (!open || !binance())
        if (!close_to(t.funding, rt.funding)) bad += fmt::format("{}: funding {:g}, paid {:g}\n", k, t.funding, rt.funding);
      if (!open) {
        const double pnl = binance() ? rt.realised : rt.closed_pnl;
        if (!close_to(t.pnl, pnl)) bad += fmt::format("{}: pnl {:g}, realised {:g}\n", k, t.pnl, pnl);
      }
    }
    for (const auto& [k, t] : records) bad += fmt::format("phantom: {} pnl {:g}\n", k, t->pnl);
    if (!bad.empty()) bad += "journal:\n" + lines(journal) + "log:\n" + log_;
    return bad;
  }

  // The same records, their amounts alike but for the order of summing.
  static bool same_records(const std::vector<RawTrade>& a, const std::vector<RawTrade>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto &x = a[i], &y = b[i];
      if (x.id != y.id || x.side != y.side || x.fills.size() != y.fills.size() ||
          x.funding_events.size() != y.funding_events.size() || !close_to(x.pnl, y.pnl) ||
          !close_to(x.funding, y.funding) || !close_to(x.commission, y.commission) || !close_to(x.volume, y.volume))
        return false;
    }
    return true;
  }

  static std::string lines(const std::vector<RawTrade>& trades) {
    std::string out;
    for (const auto& line : fixture::describe(trades)) out += line + "\n";
    return out;
  }

  test::sim::Venue venue_;
  test::sim::Account account_sim_;
  std::string log_;
};

// PELLOMAR_SIM_HEDGE (1 hedge mode only, 0 one-way only) overrides `hedge`.
void run_seeds(test::sim::Venue venue, const std::vector<std::uint64_t>& regressions, std::int64_t default_count,
               int hedge = -1) {
  hedge = static_cast<int>(env_number("PELLOMAR_SIM_HEDGE", hedge));
  std::vector<std::uint64_t> seeds = regressions;
  const auto first = env_number("PELLOMAR_SIM_FIRST", 1);
  const auto count = env_number("PELLOMAR_SIM_SEEDS", default_count);
  for (std::int64_t i = 0; i < count; ++i) seeds.push_back(static_cast<std::uint64_t>(first + i));
  int failed = 0;
  const bool all = env_number("PELLOMAR_SIM_ALL", 0) != 0;  // go on past failures, counting their kinds
  std::map<std::string, int> kinds;
  const auto began = std::chrono::steady_clock::now();
  for (auto seed : seeds) {
    SimRun run(venue, seed, hedge);
    const auto bad = run.check();
    if (bad.empty()) continue;
    ++failed;
    if (all) {
      std::set<std::string> seen;
      for (const char* kind : {"missing", "phantom", "commission", "pnl ", "funding ", "fills differ", "sync failed",
                               "record twice", "differs from a full rebuild"})
        if (bad.find(kind) != std::string::npos && bad.find(kind) < bad.find("journal:")) seen.insert(kind);
      for (const auto& k : seen) ++kinds[k];
      if (failed <= 1) ADD_FAILURE() << "seed " << seed << ": " << bad.substr(0, 3000) << "history:\n" << run.history();
      continue;
    }
    ADD_FAILURE() << "seed " << seed << ": " << bad << "history:\n" << run.history();
    if (failed >= 3) break;  // the first few say enough
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::printf("[SIM] %s: %zu seeds, %d failed, %lld ms\n", venue == test::sim::Venue::Binance ? "binance" : "bybit",
              seeds.size(), failed, static_cast<long long>(ms));
  for (const auto& [kind, n] : kinds) std::printf("[SIM]   %d seeds: %s\n", n, kind.c_str());
}

TEST(SimulatedAccounts, Binance) { run_seeds(test::sim::Venue::Binance, kBinanceRegressions, 100); }
// Hedge accounts, whose long's and short's funding rows of one instant lie
// milliseconds apart.
TEST(SimulatedAccounts, BinanceHedge) { run_seeds(test::sim::Venue::Binance, {}, 20, 1); }
TEST(SimulatedAccounts, Bybit) { run_seeds(test::sim::Venue::Bybit, kBybitRegressions, 100); }

}  // namespace
}  // namespace pellomar::sync
