#include "sync/bybit_sync.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "cpp/sync/account_sync_fixture.hpp"
#include "cpp/support/must.hpp"
#include "host/dispatcher.hpp"
#include "platform/clock.hpp"

namespace pellomar::sync {
namespace {

using nlohmann::json;
using test::Fault;
using test::Scripted;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kSyncEnd = 1'750'000'000'000;
constexpr const char* kClosed = "/v5/position/closed-pnl";
constexpr const char* kExecs = "/v5/execution/list";

json exec(const std::string& symbol, const std::string& id, const char* side, double qty, double price,
          std::int64_t time, const char* type = "Trade") {
  json j = {{"symbol", symbol},
            {"orderId", "o-" + id},
            {"execId", id},
            {"side", side},
            {"execPrice", fmt::format("{}", price)},
            {"execQty", fmt::format("{}", qty)},
            {"execValue", fmt::format("{}", qty * price)},
            {"execFee", "0.01"},
            {"execTime", std::to_string(time)},
            {"category", "linear"}};
  if (type) j["execType"] = type;
  return j;
}

// A closed-PnL record; `side` is the closing order's (a buy closes a short).
json closed(const std::string& symbol, std::int64_t created, const char* pnl, const std::string& order,
            const char* side = "Sell") {
  return {{"symbol", symbol},
          {"orderId", order},
          {"side", side},
          {"closedPnl", pnl},
          {"createdTime", std::to_string(created)},
          {"updatedTime", std::to_string(created)}};
}

// The execution with Bybit's count of what it closed of an existing position.
json closing(json exec, const char* closed_size) {
  exec["closedSize"] = closed_size;
  return exec;
}

std::string window(const std::string& symbol, std::int64_t from, std::int64_t to, const std::string& cursor = "") {
  std::string q = "category=linear&";
  if (!symbol.empty()) q += "symbol=" + symbol + "&";
  q += fmt::format("limit=100&startTime={}&endTime={}", from, to);
  if (!cursor.empty()) q += "&cursor=" + cursor;
  return q;
}

RawTrade bybit_trade(std::string id, std::string exchange, std::int64_t entry, std::int64_t exit) {
  return fixture::stored_trade(std::move(id), std::move(exchange), "BTCUSDT", entry, exit);
}

class BybitSync : public fixture::AccountSyncTest {
 protected:
  BybitSync() : AccountSyncTest("bybit") {}
  // `log`: what the sync prints, when asked for.
  CommandResult run(std::int64_t start, std::int64_t end, std::string* log = nullptr,
                    long long rate_limit_wait_ms = 5000) {
    BybitSyncOptions options;
    options.http = http_options();
    options.rate_limit_wait_ms = rate_limit_wait_ms;
    if (log) ::testing::internal::CaptureStdout();
    auto result = test::run_async([&] { return sync_bybit(app_, *state_, start, end, options); });
    if (log) *log = ::testing::internal::GetCapturedStdout();
    return result;
  }
  // A long closed by one sell, with its closed-PnL record.
  void round_trip(const std::string& symbol, const std::string& id, std::int64_t open, std::int64_t close,
                  const char* pnl = "10") {
    account_.add_bybit_exec(exec(symbol, id + "a", "Buy", 1, 100, open));
    account_.add_bybit_exec(closing(exec(symbol, id + "b", "Sell", 1, 110, close), "1"));
    account_.add_bybit_closed(closed(symbol, close + 20, pnl, "o-" + id + "b"));
  }
};

TEST_F(BybitSync, WindowsCursorsAndParameters) {
  const std::int64_t s = kSyncEnd - 10 * kDay;
  const std::int64_t w = 7 * kDay;
  // 60 round trips in the first window: one page of records, two of executions.
  for (int i = 0; i < 60; ++i) round_trip("BTCUSDT", std::to_string(i), s + 1000 + i * 60'000, s + 31'000 + i * 60'000);
  round_trip("BTCUSDT", "late", s + w + 10, s + w + 5000);

  auto result = run(s, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(account_.queries(kClosed), (std::vector<std::string>{window("", s, s + w), window("", s + w + 1, kSyncEnd)}));
  EXPECT_EQ(account_.queries(kExecs), (std::vector<std::string>{window("BTCUSDT", s, s + w),
                                                                window("BTCUSDT", s, s + w, "o%3A100"),
                                                                window("BTCUSDT", s + w + 1, kSyncEnd)}));
  auto journal = stored();
  ASSERT_EQ(journal.size(), 61u);
  for (const auto& t : journal) EXPECT_DOUBLE_EQ(t.pnl, 10) << t.id;
  // The reply holds exactly what was stored.
  std::set<std::string> replied, kept;
  for (const auto& t : json::parse(*result.encoded)) replied.insert(t["id"].get<std::string>());
  for (const auto& t : journal) kept.insert(t.id);
  EXPECT_EQ(replied, kept);
}

// Bybit's limit-status headers pace the requests: with 3 requests of each
// list allowed a second, the fourth waits for the window's turn and none is
// refused; the page hears how far the sync has come.
TEST_F(BybitSync, RequestsArePacedByTheLimitStatusHeaders) {
  const std::int64_t s = kSyncEnd - 35 * kDay;  // 5 windows of each list
  platform::ManualClock clock(kSyncEnd);
  account_.limit_bybit_requests(clock, 3, 1000);
  round_trip("BTCUSDT", "a", s + kDay, s + 2 * kDay);
  round_trip("ETHUSDT", "b", s + 20 * kDay, s + 21 * kDay);
  BybitSyncOptions options;
  options.http = http_options();
  options.pace_clock = &clock;
  options.wait = fixture::pass_time(clock);
  ::testing::internal::CaptureStdout();
  const auto result = test::run_async([&] { return sync_bybit(app_, *state_, s, kSyncEnd, options); });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(account_.limited_count(), 0u);
  EXPECT_EQ(stored().size(), 2u);
  // 5 closed-PnL windows, then 5 execution windows of each symbol: the
  // execution list waits three times, the closed-PnL list once.
  EXPECT_EQ(account_.request_count(kClosed), 5u);
  EXPECT_EQ(account_.request_count(kExecs), 10u);
  EXPECT_GE(clock.now_ms() - kSyncEnd, 4 * 900);
  std::vector<std::string> progress;
  for (const auto& e : app_.events())
    if (e.name == "sync_progress") progress.push_back(e.payload.dump());
  ASSERT_EQ(progress.size(), 2u + 2u) << ::testing::PrintToString(progress);
  EXPECT_EQ(progress[2], R"({"done":1,"exchange":"bybit","total":2})");
  EXPECT_EQ(progress[3], R"({"done":2,"exchange":"bybit","total":2})");
}

TEST_F(BybitSync, FiltersAndDuplicates) {
  const std::int64_t s = kSyncEnd - 5 * kDay;
  // Closed by a liquidation: counted, so no open position is left behind.
  account_.add_bybit_exec(exec("BTCUSDT", "b1", "Buy", 1, 100, s + 1000));
  account_.add_bybit_exec(exec("BTCUSDT", "f1", "Sell", 0, 0, s + 1500, "Funding"));
  account_.add_bybit_exec(exec("BTCUSDT", "s1", "Sell", 1, 100, s + 1600, "Settle"));
  account_.add_bybit_exec(exec("BTCUSDT", "l1", "Sell", 1, 80, s + 2000, "BustTrade"));
  account_.add_bybit_exec(exec("BTCUSDT", "l1", "Sell", 1, 80, s + 2000, "BustTrade"));  // same execId
  account_.add_bybit_closed(closed("BTCUSDT", s + 2000, "-20", "o-l1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 2000, "-20", "o-l1"));  // identical: once
  account_.add_bybit_closed(closed("BTCUSDT", s + 2000, "-1", "o-l1"));  // differs: counted
  // No execType counts as a trade; no execId, or an empty one, is dropped.
  account_.add_bybit_exec(exec("ETHUSDT", "e1", "Buy", 2, 10, s + 3000, nullptr));
  json no_id = exec("ETHUSDT", "", "Sell", 2, 10, s + 3500);
  account_.add_bybit_exec(no_id);
  no_id.erase("execId");
  account_.add_bybit_exec(no_id);
  account_.add_bybit_closed(closed("ETHUSDT", s + 9000, "0", "x"));
  // Executions of a symbol without closed records are not fetched.
  account_.add_bybit_exec(exec("SOLUSDT", "x1", "Buy", 1, 1, s + 1000));

  auto result = run(s, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  for (const auto& q : account_.queries(kExecs)) EXPECT_EQ(q.find("SOLUSDT"), std::string::npos);
  auto journal = stored();
  ASSERT_EQ(journal.size(), 2u);
  const auto& eth = journal[0];
  const auto& btc = journal[1];
  EXPECT_EQ(btc.exit_time, s + 2000);
  EXPECT_EQ(btc.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(btc.pnl, -21);
  EXPECT_EQ(btc.funding_events.size(), 1u);
  EXPECT_EQ(eth.exit_time, 0);  // its sells had no usable execId
  EXPECT_EQ(eth.fills.size(), 1u);
}

TEST_F(BybitSync, RefusedOrFailedRequestsLeaveTheJournalAsItWas) {
  struct Case {
    const char* name;
    const char* path;
    int after;
    Scripted reply;
    std::string error_prefix;
  };
  const std::string refusal = R"({"retCode":10005,"retMsg":"Permission denied, please check your API key permissions.","result":{},"retExtInfo":{},"time":1})";
  const Case cases[] = {
      {"second page of executions refused", kExecs, 1, {Fault::None, {200, refusal}},
       "Bybit ошибка: Permission denied, please check your API key permissions."},
      {"second closed-pnl window refused", kClosed, 1, {Fault::None, {403, refusal}},
       "Bybit ошибка: Permission denied, please check your API key permissions."},
      {"transport failure midway", kExecs, 2, {Fault::Drop, {}}, "error sending request for url ("},
  };
  const std::int64_t s = kSyncEnd - 10 * kDay;
  seed(bybit_trade("bb_keep", "bybit", s + 100, s + 200));
  seed(bybit_trade("bb_open", "bybit", s - kDay, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeAccount account(fake_);  // fresh counters for the fault
    for (int i = 0; i < 150; ++i)
      account.add_bybit_exec(exec("BTCUSDT", "e" + std::to_string(i), i % 2 ? "Sell" : "Buy", 1, 100, s + 1000 + i));
    account.add_bybit_closed(closed("BTCUSDT", s + 1200, "1", "a"));
    account.add_bybit_closed(closed("BTCUSDT", s + 8 * kDay, "1", "b"));
    account.fault_after(c.path, c.after, c.reply);
    // The client sends a GET once more when a kept connection drops.
    if (c.reply.fault == Fault::Drop) account.fault_after(c.path, c.after, c.reply);
    const auto before = stored();
    auto result = run(s, kSyncEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(c.error_prefix, 0), 0u) << result.error;
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(BybitSync, RefusedRequestsRejectWithTheExchangeText) {
  struct Case {
    const char* name;
    const char* key;
    const char* secret;
    std::optional<Scripted> first_closed;
    const char* message;
  };
  const Case cases[] = {
      {"unknown key", "other-key", "test-secret", std::nullopt, "API key is invalid."},
      {"wrong secret", "test-key", "wrong", std::nullopt, "error sign!"},
  };
  const std::int64_t s = kSyncEnd - 3 * kDay;
  seed(bybit_trade("bb_keep", "bybit", s + 100, s + 200));
  round_trip("BTCUSDT", "1", s + 1000, s + 2000);
  const auto before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::failure_text(save_keys_entry(app_, "bybit", {c.key, c.secret, std::nullopt})), "");
    if (c.first_closed) fake_.script(kClosed, *c.first_closed);
    fake_.clear_log();
    auto result = run(s, kSyncEnd);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::string("Bybit ошибка: ") + c.message);
    EXPECT_EQ(account_.request_count(kExecs), 0u);
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(BybitSync, NothingToFetchGivesAnEmptyList) {
  const std::int64_t s = kSyncEnd - 3 * kDay;
  seed(bybit_trade("bb_keep", "bybit", s - 1000, s - 100));
  EXPECT_EQ(*run(kSyncEnd, kSyncEnd).encoded, "[]");  // start not before end: nothing is asked
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(*run(s, kSyncEnd).encoded, "[]");  // an account without history in the range
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].id, "bb_keep");
}

TEST_F(BybitSync, DeletesByInstantAndKeepsOneRecordPerTrade) {
  const std::int64_t s = kSyncEnd - 5 * kDay + 12 * 3'600'000;  // midday
  // Closed earlier on the start's own day: outside the fetch, so it stays.
  seed(bybit_trade("bb_same_day_before", "bybit", s - 3 * 3'600'000, s - 2 * 3'600'000));
  seed(bybit_trade("bb_in_range_old_id", "bybit", s + 1000, s + 2000));
  seed(bybit_trade("bb_open_old", "bybit", s + 5000, 0));
  seed(bybit_trade("bn_other_exchange", "binance", s + 1000, s + 2000));
  round_trip("BTCUSDT", "1", s + 1000, s + 2000);
  account_.add_bybit_exec(exec("BTCUSDT", "open", "Buy", 1, 100, s + 5000));

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto result = run(s, kSyncEnd);
    ASSERT_TRUE(result.ok) << result.error;
    std::multiset<std::string> ids;
    for (const auto& t : stored()) ids.insert(t.id);
    EXPECT_EQ(ids, (std::multiset<std::string>{"bb_same_day_before", "bn_other_exchange",
                                               fmt::format("bb_BTCUSDT_{}_{}_0", s + 1000, s + 2000),
                                               fmt::format("bb_BTCUSDT_{}_open_1", s + 5000)}));
  }
}

TEST_F(BybitSync, MovingStartKeepsEachRoundTripOnce) {
  const std::int64_t s = kSyncEnd - 20 * kDay;
  round_trip("BTCUSDT", "a", s + kDay, s + 3 * kDay);
  round_trip("BTCUSDT", "c", s + 5 * kDay, s + 6 * kDay, "7");
  // A long closed by a sell that also opens a short, closed a day later.
  account_.add_bybit_exec(exec("ETHUSDT", "b1", "Buy", 1, 100, s + kDay));
  account_.add_bybit_exec(closing(exec("ETHUSDT", "b2", "Sell", 2, 110, s + 3 * kDay), "1"));
  account_.add_bybit_exec(closing(exec("ETHUSDT", "b3", "Buy", 1, 90, s + 4 * kDay), "1"));
  account_.add_bybit_closed(closed("ETHUSDT", s + 3 * kDay + 20, "10", "o-b2"));
  account_.add_bybit_closed(closed("ETHUSDT", s + 4 * kDay + 20, "20", "o-b3", "Buy"));

  ASSERT_TRUE(run(s, kSyncEnd).ok);
  const auto first = journal();
  ASSERT_EQ(first.size(), 4u);
  for (const auto& t : first) EXPECT_NE(t.exit_time, 0) << t.id;

  // The page asks from two years back each time, so the start moves on: the
  // first round trips now opened before it and close after it.
  for (std::int64_t start : {s + 2 * kDay, s + 3 * kDay + 1}) {
    SCOPED_TRACE(start - s);
    auto result = run(start, kSyncEnd);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(journal(), first);
  }
}

TEST_F(BybitSync, ExecutionsClosingAPositionOpenedBeforeTheRangeMakeNoTrade) {
  const std::int64_t s = kSyncEnd - 10 * kDay;
  // A long of 1 opened before the range: half closed, then closed by a sell
  // that reverses into a short of 0.5, which is closed inside the range.
  account_.add_bybit_exec(closing(exec("BTCUSDT", "x1", "Sell", 0.5, 105, s + 1000), "0.5"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "x2", "Sell", 1, 104, s + 10'000), "0.5"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "x3", "Buy", 0.5, 100, s + 20'000), "0.5"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 1020, "1", "o-x1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 10'020, "1", "o-x2"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 20'020, "2", "o-x3", "Buy"));
  round_trip("BTCUSDT", "r", s + kDay, s + 2 * kDay);

  std::string log;
  auto result = run(s, kSyncEnd, &log);
  ASSERT_TRUE(result.ok) << result.error;
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u);
  const auto& reversed = trades[0];
  EXPECT_EQ(reversed.id, fmt::format("bb_BTCUSDT_{}_{}", s + 10'000, s + 20'000));
  EXPECT_EQ(reversed.side, "SHORT");
  ASSERT_EQ(reversed.fills.size(), 2u);
  EXPECT_DOUBLE_EQ(reversed.fills[0].qty, 0.5);
  EXPECT_DOUBLE_EQ(reversed.fills[0].usd_value, 52);
  EXPECT_DOUBLE_EQ(reversed.fills[0].commission, 0.005);
  EXPECT_DOUBLE_EQ(reversed.pnl, 2);
  EXPECT_EQ(trades[1].side, "LONG");
  EXPECT_EQ(trades[1].entry_time, s + kDay);
  const std::string line = "[SYNC BYBIT] BTCUSDT: пропущено исполнений: 2 ";
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(BybitSync, RepeatSyncStartsWhereTheJournalNeedsNoRebuilding) {
  // Asked from two years back each time. The first sync reads all of it;
  // a repeat one starts a week before the newest exit, earlier at the entry
  // of a position still open, and gives the journal a full rebuild gives.
  const std::int64_t s = kSyncEnd - 730 * kDay;
  const std::int64_t t = kSyncEnd - 40 * kDay;
  round_trip("BTCUSDT", "a", s + kDay, s + 2 * kDay);
  round_trip("BTCUSDT", "b", t, t + kDay);
  round_trip("ETHUSDT", "c", t + 2 * kDay, t + 3 * kDay, "4");
  // A long of SOL opened and held.
  const std::int64_t sol = t - 2 * kDay;
  account_.add_bybit_exec(closing(exec("SOLUSDT", "s1", "Buy", 3, 20, sol), "0"));
  account_.add_bybit_position({{"symbol", "SOLUSDT"}, {"side", "Buy"}, {"size", "3"}, {"positionIdx", 0}});
  ASSERT_TRUE(run(s, t + 4 * kDay).ok);
  EXPECT_EQ(account_.queries(kClosed).front(), window("", s, s + 7 * kDay));
  EXPECT_EQ(journal().size(), 4u);

  // ETH closed once more, its record written five seconds late, after the
  // next sync had run. That sync starts a week before ETH's last exit.
  account_.add_bybit_exec(exec("ETHUSDT", "da", "Buy", 1, 100, t + 6 * kDay));
  account_.add_bybit_exec(closing(exec("ETHUSDT", "db", "Sell", 1, 110, t + 7 * kDay), "1"));
  fake_.clear_log();
  ASSERT_TRUE(run(s, t + 7 * kDay + 1000).ok);
  EXPECT_EQ(account_.queries(kClosed).front(), window("", t - 4 * kDay, t + 3 * kDay));
  account_.add_bybit_closed(closed("ETHUSDT", t + 7 * kDay + 5000, "9", "o-db"));

  // A round trip of BTC later still. A week before the newest exit the SOL
  // record was open already: it holds the start back to its entry. ETH's
  // late record is counted.
  round_trip("BTCUSDT", "e", t + 20 * kDay, t + 21 * kDay, "3");
  fake_.clear_log();
  ASSERT_TRUE(run(s, kSyncEnd).ok);
  EXPECT_EQ(account_.queries(kClosed).front(), window("", sol, sol + 7 * kDay));
  const auto repeated = journal();
  EXPECT_EQ(fixture::describe(repeated),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", s + kDay,
                            s + 2 * kDay),
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", t,
                            t + kDay),
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=3 funding=0 events=0 commission=0.02 fills=2",
                            t + 20 * kDay, t + 21 * kDay),
                fmt::format("bb_ETHUSDT_{}_{} LONG qty=1 pnl=4 funding=0 events=0 commission=0.02 fills=2",
                            t + 2 * kDay, t + 3 * kDay),
                fmt::format("bb_ETHUSDT_{}_{} LONG qty=1 pnl=9 funding=0 events=0 commission=0.02 fills=2",
                            t + 6 * kDay, t + 7 * kDay),
                fmt::format("bb_SOLUSDT_{}_open LONG qty=3 pnl=0 funding=0 events=0 commission=0.01 fills=1 Открыта",
                            sol),
            }));

  // Emptied, the journal is read from two years back again, to the same records.
  {
    auto db = state_->db.lock();
    db->exec("DELETE FROM fills; DELETE FROM trades;");
  }
  fake_.clear_log();
  ASSERT_TRUE(run(s, kSyncEnd).ok);
  EXPECT_EQ(account_.queries(kClosed).front(), window("", s, s + 7 * kDay));
  EXPECT_EQ(journal(), repeated);
}

TEST_F(BybitSync, StoredOpenRecordSurvivesASync) {
  const std::int64_t s = kSyncEnd - 5 * kDay;
  round_trip("ETHUSDT", "1", s + 1000, s + 2000);
  account_.add_bybit_exec(exec("ETHUSDT", "open", "Buy", 2, 50, s + 20'000));
  round_trip("BTCUSDT", "2", s + kDay, s + 2 * kDay);
  ASSERT_TRUE(run(s, kSyncEnd).ok);
  const auto first = journal();
  ASSERT_EQ(first.size(), 3u);

  // Later the start has passed ETH's last closed record: the open position,
  // stored from the last sync, has no closed record in the range.
  auto result = run(s + 10'000, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(journal(), first);
}

TEST_F(BybitSync, DeliveriesBlockTradesAndMovedPositionsAreFills) {
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(exec("BTCUSDT", "d1", "Buy", 1, 100, s + 1000));
  account_.add_bybit_exec(exec("BTCUSDT", "d2", "Sell", 1, 101, s + 2000, "Delivery"));
  account_.add_bybit_exec(exec("BTCUSDT", "d3", "Sell", 2, 102, s + 3000, "BlockTrade"));
  account_.add_bybit_exec(exec("BTCUSDT", "d4", "Buy", 2, 103, s + 4000, "MovePosition"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 2000, "1", "o-d2"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 4000, "-2", "o-d4", "Buy"));

  ASSERT_TRUE(run(s, kSyncEnd).ok);
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id, fmt::format("bb_BTCUSDT_{}_{}", s + 1000, s + 2000));
  EXPECT_EQ(trades[1].id, fmt::format("bb_BTCUSDT_{}_{}", s + 3000, s + 4000));
  EXPECT_EQ(trades[1].side, "SHORT");
  EXPECT_DOUBLE_EQ(trades[1].pnl, -2);
}

// Every execution type that moves the position is a fill: a position closed
// by a spread execution is closed, with its profit; a type we do not know
// closes what its closedSize says, opens nothing, and is logged.
TEST_F(BybitSync, SpreadAndUnknownExecutionsClosePositions) {
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(closing(exec("BTCUSDT", "a1", "Buy", 1, 100, s + 1000), "0"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "a2", "Sell", 1, 110, s + 2000, "FutureSpread"), "1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 2100, "9.88", "o-a2"));
  account_.add_bybit_exec(closing(exec("ETHUSDT", "b1", "Buy", 2, 50, s + 1000), "0"));
  // Closes 2 and would open 1 the other way, were it a trade.
  account_.add_bybit_exec(closing(exec("ETHUSDT", "b2", "Sell", 3, 55, s + 3000, "NewKind"), "2"));
  account_.add_bybit_closed(closed("ETHUSDT", s + 3100, "10", "o-b2"));

  std::string log;
  ASSERT_TRUE(run(s, kSyncEnd, &log).ok);
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 2u) << ::testing::PrintToString(fixture::describe(trades));
  EXPECT_EQ(trades[0].id, fmt::format("bb_BTCUSDT_{}_{}", s + 1000, s + 2000));
  EXPECT_DOUBLE_EQ(trades[0].pnl, 9.88);
  EXPECT_EQ(trades[1].id, fmt::format("bb_ETHUSDT_{}_{}", s + 1000, s + 3000));
  EXPECT_DOUBLE_EQ(trades[1].pnl, 10);
  EXPECT_DOUBLE_EQ(trades[1].exit_price, 55);
  EXPECT_NE(log.find("[SYNC BYBIT] ETHUSDT: исполнение неизвестного типа NewKind (b2), закрыто 2"), std::string::npos)
      << log;
}

// A reply whose retCode is written "0" is an accepted one.
TEST_F(BybitSync, RetCodeWrittenAsText) {
  const std::int64_t s = kSyncEnd - 5 * kDay;
  round_trip("BTCUSDT", "t", s + 1000, s + 2000);
  fake_.script(kClosed, {Fault::None, {200, json{{"retCode", "0"}, {"retMsg", "OK"},
                                                   {"result", {{"list", {closed("BTCUSDT", s + 2020, "10", "o-tb")}},
                                                               {"nextPageCursor", ""}}}}.dump()}});
  const auto result = run(s, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  const auto trades = journal();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0].pnl, 10);
}

TEST_F(BybitSync, RepeatedCursorRejectsTheSync) {
  const std::int64_t s = kSyncEnd - 3 * kDay;
  seed(bybit_trade("bb_keep", "bybit", s + 100, s + 200));
  round_trip("BTCUSDT", "1", s + 1000, s + 2000);
  account_.repeat_cursor();
  const auto before = stored();

  auto result = run(s, kSyncEnd);  // within run_async's 20 s, or the test fails
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Bybit ошибка: биржа повторила курсор страницы (/v5/position/closed-pnl", 0), 0u)
      << result.error;
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(stored(), before);
}

TEST_F(BybitSync, RefusalEndsTheSyncAtOnce) {
  const std::int64_t s = kSyncEnd - 30 * kDay;
  round_trip("AAAUSDT", "1", s + kDay, s + 2 * kDay);
  round_trip("BBBUSDT", "2", s + kDay, s + 2 * kDay);
  round_trip("CCCUSDT", "3", s + kDay, s + 2 * kDay);
  const std::string refusal = R"({"retCode":10005,"retMsg":"Permission denied, please check your API key permissions.","result":{},"retExtInfo":{},"time":1})";
  account_.fault_after(kExecs, 1, {Fault::None, {200, refusal}});

  auto result = run(s, kSyncEnd);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Bybit ошибка: ", 0), 0u) << result.error;
  // Of the 15 execution windows, the refused second one is the last asked.
  EXPECT_EQ(account_.request_count(kExecs), 2u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(BybitSync, ReversalInOneMillisecondKeepsTheNewPosition) {
  // One sell of 2 filled as two executions in the same millisecond: the
  // first closes the long, the second opens a short. Bybit lists them newest
  // first.
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(exec("BTCUSDT", "a", "Buy", 1, 100, s + 1000));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "b", "Sell", 1, 110, s + 2000), "1"));
  json second = closing(exec("BTCUSDT", "c", "Sell", 1, 110, s + 2000), "0");
  second["orderId"] = "o-b";  // the same order
  account_.add_bybit_exec(second);
  account_.add_bybit_exec(closing(exec("BTCUSDT", "d", "Buy", 1, 105, s + 3000), "1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 2000, "10", "o-b"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 3000, "5", "o-d", "Buy"));

  ASSERT_TRUE(run(s, kSyncEnd).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", s + 1000,
                            s + 2000),
                fmt::format("bb_BTCUSDT_{}_{} SHORT qty=1 pnl=5 funding=0 events=0 commission=0.02 fills=2", s + 2000,
                            s + 3000),
            }));
}

TEST_F(BybitSync, FundingBelongsOnlyToThePositionOpenAtItsTime) {
  // A payment while no position the history knows is open (one opened before
  // it) belongs to no trade here; nor, after the start has moved past a
  // kept trade's entry, does that trade's own funding.
  const std::int64_t s = kSyncEnd - 10 * kDay;
  round_trip("BTCUSDT", "a", s + kDay, s + 3 * kDay);
  account_.add_bybit_exec(exec("BTCUSDT", "fa", "Sell", 0, 0, s + 2 * kDay, "Funding"));
  account_.add_bybit_exec(exec("BTCUSDT", "fx", "Sell", 0, 0, s + 4 * kDay, "Funding"));
  round_trip("BTCUSDT", "b", s + 5 * kDay, s + 6 * kDay);
  json fb = exec("BTCUSDT", "fb", "Sell", 0, 0, s + 5 * kDay + 3'600'000, "Funding");
  fb["execFee"] = "0.03";
  account_.add_bybit_exec(fb);

  const std::vector<std::string> want = {
      fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0.01 events=1 commission=0.02 fills=2", s + kDay,
                  s + 3 * kDay),
      fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0.03 events=1 commission=0.02 fills=2", s + 5 * kDay,
                  s + 6 * kDay),
  };
  for (std::int64_t start : {s, s + kDay + kDay / 2, s + 2 * kDay + 1}) {
    SCOPED_TRACE(start - s);
    auto result = run(start, kSyncEnd);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(fixture::describe(journal()), want);
  }
}

TEST_F(BybitSync, OpenRecordFromBeforeTheStartIsClosedWhenItCloses) {
  const std::int64_t s = kSyncEnd - 10 * kDay;
  round_trip("BTCUSDT", "r", s + 1000, s + 2000);
  account_.add_bybit_exec(exec("BTCUSDT", "a", "Buy", 2, 100, s + kDay));
  account_.add_bybit_exec(exec("BTCUSDT", "f", "Sell", 0, 0, s + 2 * kDay, "Funding"));
  ASSERT_TRUE(run(s, s + 3 * kDay).ok);
  ASSERT_EQ(journal().size(), 2u);
  EXPECT_EQ(journal()[1].notes, std::optional<std::string>("Открыта"));

  // Later, from a start past its entry: it was closed in two sells.
  account_.add_bybit_exec(closing(exec("BTCUSDT", "b", "Sell", 1, 110, s + 4 * kDay), "1"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "c", "Sell", 1, 120, s + 5 * kDay), "1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 4 * kDay, "10", "o-b"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 5 * kDay, "20", "o-c"));
  ASSERT_TRUE(run(s + 3 * kDay, kSyncEnd).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", s + 1000,
                            s + 2000),
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=2 pnl=30 funding=0.01 events=1 commission=0.03 fills=3",
                            s + kDay, s + 5 * kDay),
            }));
}

TEST_F(BybitSync, HedgeModeLongAndShortEachKeepTheirClose) {
  // A long and a short of BTC open at once, each closed later; Bybit writes
  // each closed-PnL record a few seconds after its close. A record of a
  // close outside the history is reported.
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h1", "Buy", 1, 100, s + 1000), "0"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h2", "Sell", 1, 100, s + 2000), "0"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h3", "Sell", 1, 110, s + 3000), "1"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h4", "Buy", 1, 95, s + 4000), "1"));
  json long_close = closed("BTCUSDT", s + 3000 + 2500, "9.9", "o-h3");
  long_close["closedSize"] = "1";
  json short_close = closed("BTCUSDT", s + 4000 + 2500, "4.9", "o-h4", "Buy");
  short_close["closedSize"] = "1";
  account_.add_bybit_closed(long_close);
  account_.add_bybit_closed(short_close);
  account_.add_bybit_closed(closed("BTCUSDT", s + kDay, "3", "stray"));

  std::string log;
  auto result = run(s, kSyncEnd, &log);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=9.9 funding=0 events=0 commission=0.02 fills=2", s + 1000,
                            s + 3000),
                fmt::format("bb_BTCUSDT_{}_{} SHORT qty=1 pnl=4.9 funding=0 events=0 commission=0.02 fills=2",
                            s + 2000, s + 4000),
            }));
  EXPECT_NE(log.find("[SYNC BYBIT] BTCUSDT: запись закрытого PnL stray (Sell , "), std::string::npos) << log;
}

TEST_F(BybitSync, EachClosedPnlRecordGoesToItsOwnOrder) {
  // BTC: a long of 2 sold as 1 + 1 ten seconds apart, then a long of 1
  // opened and closed within 20 s; Bybit writes each closing order's record
  // two seconds after it. ETH: two longs closed 5 s apart, the first one's
  // record without an order id, written 3 s after its close.
  const std::int64_t t = kSyncEnd - 2 * kDay;
  auto order = [](json e, const char* id, const char* closed_size) {
    e["orderId"] = id;
    e["closedSize"] = closed_size;
    return e;
  };
  auto record = [](const char* symbol, std::int64_t created, const char* pnl, const char* order_id) {
    json r = closed(symbol, created, pnl, order_id);
    r["closedSize"] = "1";
    if (!*order_id) r.erase("orderId");
    return r;
  };
  account_.add_bybit_exec(order(exec("BTCUSDT", "b1", "Buy", 2, 100, t), "A", "0"));
  account_.add_bybit_exec(order(exec("BTCUSDT", "b2", "Sell", 1, 105.4, t + 30'000), "B", "1"));
  account_.add_bybit_exec(order(exec("BTCUSDT", "b3", "Sell", 1, 105.4, t + 40'000), "C", "1"));
  account_.add_bybit_exec(order(exec("BTCUSDT", "b4", "Buy", 1, 104, t + 45'000), "D", "0"));
  account_.add_bybit_exec(order(exec("BTCUSDT", "b5", "Sell", 1, 106.9, t + 60'000), "E", "1"));
  account_.add_bybit_closed(record("BTCUSDT", t + 32'000, "5.4", "B"));
  account_.add_bybit_closed(record("BTCUSDT", t + 42'000, "5.4", "C"));
  account_.add_bybit_closed(record("BTCUSDT", t + 62'000, "2.9", "E"));
  account_.add_bybit_exec(order(exec("ETHUSDT", "e1", "Buy", 1, 10, t), "F", "0"));
  account_.add_bybit_exec(order(exec("ETHUSDT", "e2", "Sell", 1, 11, t + 10'000), "G", "1"));
  account_.add_bybit_exec(order(exec("ETHUSDT", "e3", "Buy", 1, 10, t + 12'000), "H", "0"));
  account_.add_bybit_exec(order(exec("ETHUSDT", "e4", "Sell", 1, 12, t + 15'000), "I", "1"));
  account_.add_bybit_closed(record("ETHUSDT", t + 13'000, "1", ""));
  account_.add_bybit_closed(record("ETHUSDT", t + 17'000, "2", "I"));

  ASSERT_TRUE(run(kSyncEnd - 5 * kDay, kSyncEnd).ok);
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=2 pnl=10.8 funding=0 events=0 commission=0.03 fills=3", t,
                            t + 40'000),
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=2.9 funding=0 events=0 commission=0.02 fills=2",
                            t + 45'000, t + 60'000),
                fmt::format("bb_ETHUSDT_{}_{} LONG qty=1 pnl=1 funding=0 events=0 commission=0.02 fills=2", t,
                            t + 10'000),
                fmt::format("bb_ETHUSDT_{}_{} LONG qty=1 pnl=2 funding=0 events=0 commission=0.02 fills=2",
                            t + 12'000, t + 15'000),
            }));
}

TEST_F(BybitSync, HedgeModeCloseOfAShortFromBeforeTheRangeLeavesTheLongAlone) {
  // A short of 1 opened before the range; in it a long of 1 is opened, the
  // short is closed by a buy, and the long is closed by a sell.
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h1", "Buy", 1, 100, s + 1000), "0"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h2", "Buy", 1, 90, s + 2000), "1"));
  account_.add_bybit_exec(closing(exec("BTCUSDT", "h3", "Sell", 1, 110, s + 3000), "1"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 2500, "5", "o-h2", "Buy"));
  account_.add_bybit_closed(closed("BTCUSDT", s + 3500, "10", "o-h3"));

  std::string log;
  auto result = run(s, kSyncEnd, &log);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{
                fmt::format("bb_BTCUSDT_{}_{} LONG qty=1 pnl=10 funding=0 events=0 commission=0.02 fills=2", s + 1000,
                            s + 3000),
            }));
  EXPECT_NE(log.find("[SYNC BYBIT] BTCUSDT: пропущено исполнений: 1 "), std::string::npos) << log;
}

TEST_F(BybitSync, PositionOpenedInTheRangeIsSyncedBeforeItsFirstClose) {
  // ETH bought three days ago and held: no closed-PnL record yet, but the
  // position list shows it.
  const std::int64_t s = kSyncEnd - 5 * kDay;
  account_.add_bybit_exec(closing(exec("ETHUSDT", "o1", "Buy", 2, 50, s + 2 * kDay), "0"));
  json fee = exec("ETHUSDT", "f1", "Buy", 2, 50, s + 2 * kDay + 8 * 3'600'000, "Funding");
  fee["execFee"] = "0.05";
  account_.add_bybit_exec(fee);
  account_.add_bybit_position({{"symbol", "ETHUSDT"}, {"side", "Buy"}, {"size", "2"}, {"positionIdx", 0}});
  account_.add_bybit_position({{"symbol", "SOLUSDT"}, {"side", ""}, {"size", "0"}, {"positionIdx", 0}});

  auto result = run(s, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(account_.queries("/v5/position/list"),
            (std::vector<std::string>{"category=linear&settleCoin=USDT&limit=200"}));
  for (const auto& q : account_.queries(kExecs)) EXPECT_EQ(q.find("SOLUSDT"), std::string::npos) << q;
  EXPECT_EQ(fixture::describe(journal()),
            (std::vector<std::string>{fmt::format(
                "bb_ETHUSDT_{}_open LONG qty=2 pnl=0 funding=0.05 events=1 commission=0.01 fills=1 Открыта",
                s + 2 * kDay)}));
}

TEST_F(BybitSync, UnreadableOrPoisonedJournalFailsBeforeAnyRequest) {
  const std::int64_t s = kSyncEnd - 3 * kDay;
  round_trip("BTCUSDT", "1", s + 1000, s + 2000);
  {
    auto db = state_->db.lock();
    db->exec("ALTER TABLE trades RENAME TO trades_elsewhere");
  }
  auto result = run(s, kSyncEnd);
  EXPECT_EQ(result.error, "Журнал не читается: no such table: trades");
  EXPECT_TRUE(fake_.requests().empty());

  state_->db.poison();
  result = run(s, kSyncEnd);
  EXPECT_EQ(result.error, "poisoned lock: another task failed inside");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BybitSync, RateLimitIsWaitedOut) {
  const std::int64_t s = kSyncEnd - 10 * kDay;
  round_trip("BTCUSDT", "a", s + kDay, s + 2 * kDay);
  round_trip("ETHUSDT", "b", s + kDay, s + 2 * kDay);
  auto limited = [](std::int64_t reset_in_ms) {
    test::FakeResponse r{200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})"};
    r.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", std::to_string(platform::system_clock().now_ms() + reset_in_ms));
    return Scripted{Fault::None, r};
  };
  fake_.script(kExecs, limited(300));
  auto result = run(s, kSyncEnd);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(journal().size(), 2u);
  EXPECT_EQ(account_.request_count(kExecs), 5u);  // 2 symbols x 2 windows, one asked again

  // A limit that does not lift within the bounded wait rejects the sync.
  fake_.clear_log();
  for (int i = 0; i < 20; ++i) fake_.script(kClosed, limited(100));
  const auto before = stored();
  result = run(s, kSyncEnd, nullptr, 450);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Bybit ошибка: Too many visits!");
  EXPECT_LE(account_.request_count(kClosed), 7u);
  EXPECT_EQ(stored(), before);
}

TEST_F(BybitSync, ThePageIsToldWhereEachSyncStarts) {
  auto start_of = [&](const char* exchange, std::int64_t from, std::int64_t to) {
    auto reply = std::make_shared<test::RecordingReply>();
    EXPECT_TRUE(dispatch(command_table(), app_, "get_sync_start",
                         json{{"exchange", exchange}, {"startTime", from}, {"endTime", to}}.dump(), reply));
    EXPECT_TRUE(reply->wait(std::chrono::seconds(5)));
    EXPECT_TRUE(reply->ok()) << reply->error();
    return reply->value();
  };
  const std::int64_t s = kSyncEnd - 730 * kDay;
  // Empty journal: Bybit the range asked for, Binance 30 days.
  EXPECT_EQ(start_of("bybit", s, kSyncEnd), s);
  EXPECT_EQ(start_of("binance", s, kSyncEnd), kSyncEnd - 30 * kDay);
  EXPECT_EQ(start_of("okx", s, kSyncEnd), nullptr);
  // Stored trades: a week before Bybit's newest exit, a day before Binance's.
  seed(bybit_trade("bb_1", "bybit", kSyncEnd - 11 * kDay, kSyncEnd - 10 * kDay));
  seed(bybit_trade("bn_1", "binance", kSyncEnd - 16 * kDay + 1000, kSyncEnd - 15 * kDay));
  EXPECT_EQ(start_of("bybit", s, kSyncEnd), kSyncEnd - 17 * kDay);
  EXPECT_EQ(start_of("binance", s, kSyncEnd), kSyncEnd - 16 * kDay);
  // The sync reads from the instant the page is told.
  round_trip("BTCUSDT", "1", kSyncEnd - 2 * kDay, kSyncEnd - kDay);
  const auto told = start_of("bybit", s, kSyncEnd).get<std::int64_t>();
  ASSERT_TRUE(run(s, kSyncEnd).ok);
  EXPECT_EQ(account_.queries(kClosed).front(), window("", told, told + 7 * kDay));
}

TEST_F(BybitSync, ThroughTheCommandTable) {
  round_trip("BTCUSDT", "1", kSyncEnd - 2 * kDay, kSyncEnd - kDay);
  auto reply = std::make_shared<test::RecordingReply>();
  ASSERT_TRUE(dispatch(command_table(), app_, "sync_bybit",
                       json{{"startTime", kSyncEnd - 3 * kDay}, {"endTime", kSyncEnd}}.dump(), reply));
  ASSERT_TRUE(reply->wait(std::chrono::seconds(20)));
  ASSERT_TRUE(reply->ok()) << reply->error();
  EXPECT_EQ(reply->value().size(), 1u);
  EXPECT_EQ(reply->value()[0]["pnl"], 10);
}

}  // namespace
}  // namespace pellomar::sync
